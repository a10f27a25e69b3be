/*
 * Appends a fixed folder name to the engine's data root, asked for on each call.
 */
#include "framework/AppConst.h"

#include "platform/engine/Paths.h"

namespace brimble {

std::string AppConst::FrameworkRoot() { return engine::Paths::DataRoot() + "/Brimble"; }

}  // namespace brimble
