// A whole update of a game as a program of its own, for the tests that kill it:
//   reliability_update_child <data root> <content folder> <resource address>
// It opens the persistent store in the data root, runs the launch phase (extraction and
// update of the launch files) and the game phase (extraction and update of the game files,
// no query), saving the store every few frames as a game does, and exits 0 when the game
// phase is done; 1 when it did not end within a minute. Frames are 2 ms apart so that a
// test can stop it at chosen points.
#include <chrono>
#include <string>
#include <thread>

#include "GameManagerHarness.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"

int main(int argc, char** argv) {
    using namespace brimble;
    if (argc != 4) return 2;
    engine::Log::SetStderr(false);
    engine::Paths::SetDataRoot(argv[1]);
    engine::Paths::SetContentRoot(argv[2]);
    try {
        engine::Prefs::Open(std::string(argv[1]) + "/prefs.sqlite3");
    } catch (const engine::PrefsError&) {
        return 3;  // a store that cannot be opened: the test reports it as corrupt
    }
    engine::Device::SetNetworkReachable(true);
    ServerDirectory::ResourceHost = "res.test";
    ServerDirectory::ResourceAddress = argv[3];
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::DomainProxy;
    ServerDirectory::SvnVersion = 7;
    AppConst::UpdateMode = true;
    testing::RegisterManagerTypes();
    testing::CreateManagerHost();

    auto& engine = engine::Engine::Instance();
    bool gamePhase = false, done = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int frame = 0; !done && std::chrono::steady_clock::now() < until; ++frame) {
        engine.StepFrames(1, 1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (frame % 5 == 0) {
            // What a game keeps: a counter and a record of some size, saved as it goes.
            engine::Prefs::SetInt("frames", frame);
            engine::Prefs::SetString("record", std::string(16 * 1024, static_cast<char>('a' + frame % 26)));
            engine::Prefs::Save();
        }
        GameManager* gm = testing::FindGameManager();
        auto* script = testing::FindScriptHost();
        if (!gamePhase && script && script->Count("Launcher.OnInitOK") > 0) {
            gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
            gamePhase = true;
        }
        done = gamePhase && gm->currentState() == ResourceState::WaitFinish;
    }
    if (done) {
        engine::Prefs::SetInt("passes", engine::Prefs::GetInt("passes") + 1);
        engine::Prefs::Save();
    }
    engine::Engine::Reset();
    http::HttpClient::Shutdown();
    engine::Prefs::Close();
    return done ? 0 : 1;
}
