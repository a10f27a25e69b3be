// The launch phase as a program of its own, for the test that kills a run half-way:
//   gamemanager_child <data root> <content folder> <resource address>
// It exits 0 when the launch phase has ended, 1 when it did not end within a minute.
#include <chrono>
#include <string>

#include "GameManagerHarness.h"
#include "config/Global.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/http/HttpClient.h"

int main(int argc, char** argv) {
    using namespace brimble;
    if (argc != 4) return 2;
    engine::Log::SetStderr(false);
    engine::Paths::SetDataRoot(argv[1]);
    engine::Paths::SetContentRoot(argv[2]);
    engine::Device::SetNetworkReachable(true);
    Global::ResourceHost = "res.test";
    Global::ResourceAddress = argv[3];
    Global::ResourceAddressSource = NetworkAddressSource::DomainProxy;
    Global::SvnVersion = 7;
    testing::RegisterManagerTypes();
    testing::CreateManagerHost();
    bool done = testing::RunUntil(
        [] {
            auto* script = testing::FindScriptHost();
            return script && script->Count("Launcher.OnInitOK") > 0;
        },
        std::chrono::seconds(60));
    engine::Engine::Reset();
    http::HttpClient::Shutdown();
    return done ? 0 : 1;
}
