// The launch phase as a program of its own, for the tests that kill a run half-way:
//   gamemanager_child <data root> <content folder> <resource address> [extract | concurrent]
//                     [hold=<relative path>:<marker file>]
// It exits 0 when the launch phase has ended, 1 when it did not end within a minute. With
// "extract", updating is off, frames are 20 ms apart (so that a test can kill it between
// two extracted files), and the game phase runs after the launch phase. With "concurrent",
// the update runs 4 file requests at once. With "hold=", the commit of that file, verified
// and about to be renamed, creates the marker file and waits there for ever.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "GameManagerHarness.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/http/HttpClient.h"
#include "resources/StagingFile.h"

int main(int argc, char** argv) {
    using namespace brimble;
    if (argc < 4 || argc > 6) return 2;
    bool extract = false, concurrent = false;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "extract") {
            extract = true;
        } else if (arg == "concurrent") {
            concurrent = true;
        } else if (arg.starts_with("hold=") && arg.find(':') != std::string::npos) {
            const std::string held = arg.substr(5, arg.find(':') - 5), marker = arg.substr(arg.find(':') + 1);
            StagingFile::SetCommitHook([held, marker](const std::string& relative) {
                if (relative != held) return;
                std::ofstream(marker) << relative;
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            });
        } else {
            return 2;
        }
    }
    engine::Log::SetStderr(false);
    engine::Paths::SetDataRoot(argv[1]);
    engine::Paths::SetContentRoot(argv[2]);
    engine::Device::SetNetworkReachable(true);
    ServerDirectory::ResourceHost = "res.test";
    ServerDirectory::ResourceAddress = argv[3];
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::DomainProxy;
    ServerDirectory::SvnVersion = 7;
    if (extract) AppConst::UpdateMode = false;
    if (concurrent) GameManager::UpdateConcurrency = 4;
    testing::RegisterManagerTypes();
    testing::CreateManagerHost();
    auto launched = [] {
        auto* script = testing::FindScriptHost();
        return script && script->Count("Launcher.OnInitOK") > 0;
    };
    bool done = false;
    if (!extract) {
        done = testing::RunUntil(launched, std::chrono::seconds(60));
    } else {
        auto& engine = engine::Engine::Instance();
        bool gamePhase = false;
        for (int frame = 0; frame < 3000 && !done; ++frame) {
            engine.StepFrames(1, 1.0f / 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            GameManager* gm = testing::FindGameManager();
            if (!gamePhase && launched()) {
                gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
                gamePhase = true;
            }
            done = gamePhase && gm->currentState() == ResourceState::WaitFinish;
        }
    }
    engine::Engine::Reset();
    http::HttpClient::Shutdown();
    return done ? 0 : 1;
}
