// The settings file, with every section the program registers. Only SettingsError may leave,
// and a refused file changes no setting.
#include "FuzzInput.h"
#include "app/HostSetup.h"
#include "config/CipherKeys.h"
#include "config/ServerDirectory.h"
#include "config/SettingsFile.h"
#include "platform/engine/Log.h"

using namespace brimble;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        engine::Log::SetStderr(false);
        RegisterHostSettings();
        return true;
    }();
    (void)ready;
    const std::string before = ServerDirectory::GateHost + "|" + CipherKeys::KeyValueProto;
    try {
        SettingsFile::LoadText(std::string(fuzz::AsText(data, size)), "fuzz.json");
    } catch (const SettingsError&) {
        if (ServerDirectory::GateHost + "|" + CipherKeys::KeyValueProto != before)
            fuzz::Fail("a refused file changed a setting");
    }
    return 0;
}
