// The host program. Grows into the launch scene and frame loop as the layers land.
#include "platform/engine/Log.h"

int main() {
    brimble::engine::Log::Info("brimble host started");
    return 0;
}
