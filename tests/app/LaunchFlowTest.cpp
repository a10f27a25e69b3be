// The whole launch on the real frame loop (manual clock) against a loopback server that
// answers HTTP DNS, the gate query and the resource address test: from the scene's load to
// the manager host's activation, and the failure paths that end in the dialog.
#include "codec/DataDecode.h"
#include "config/CipherKeys.h"
#include "config/ClientSettings.h"
#include "config/ConfigDefaults.h"
#include "config/HintTexts.h"
#include "config/ServerDirectory.h"
#include "config/Versions.h"
#include "framework/AppConst.h"
#include "framework/Facade.h"
#include "framework/StartUpCommand.h"
#include "launch/LaunchScene.h"
#include "launch/MessageHint.h"
#include "launch/StartUp.h"
#include "net/HttpManager.h"
#include "net/NetworkFetcher.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/toolkit/Label.h"

#include "../framework/HostReset.h"
#include "DevHttpServer.h"
#include "StepUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace brimble;
using engine::Engine;
using engine::GameObject;
namespace fs = std::filesystem;

namespace {

// The ios entry comes first and has other values throughout, so choosing by position instead of by
// platform would show in the applied settings.
const char* kGateAnswer = R"({"StatusCode":0,"ServerInfo":{"ServerList":[
  {"Platform":"ios","GameVersion":"9.9:9.9:9.9:1","GameServer":"ios.test:1","Resource":"ios.test"},
  {"Platform":"android","GameVersion":"1.0:1.5:1.6:327","GameServer":"game.test:9000",
   "Resource":"res.test:res","Status":2,"ProxyAddress":"","WhiteList":"","SpecialSwitch":"s","MaintainDesc":"m"}]}})";

class LaunchFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        brimble::testing::ClearHost();
        RestoreConfigDefaults();
        storeFile = fs::temp_directory_path() / ("brimble-launch-" + std::to_string(::getpid()) + ".sqlite3");
        fs::remove(storeFile);
        engine::Prefs::Open(storeFile.string());
        engine::Prefs::DeleteAll();
        DataDecode::IV = "LaunchTestIV0016";
        CipherKeys::KeyValueProto = "LaunchProtoKey16";
        ServerDirectory::GateHost = "gate.test";
        NetworkFetcher::DPlusKey = "Des8Key!";
        NetworkFetcher::DPlusId = "42";
        NetworkFetcher::DPlusEncryptEnabled = true;
        NetworkFetcher::DPlusRequestLimit = 1;
        NetworkFetcher::SetDnsLookup([](const std::string&) { return std::vector<std::string>{}; });
        HttpManager::GateTimeout = 1;
        HttpManager::FetchAddressTimeout = 1;
        HttpManager::TestAddressTimeout = 1;
        engine::Log::SetStderr(false);
        logHandle = engine::Log::Subscribe([this](auto& m, auto&, engine::LogType) {
            std::lock_guard lock(logMutex);
            log.push_back(m);
        });
        server = std::make_unique<dev::DevHttpServer>([this](const dev::DevRequest& req, dev::DevResponse& res) {
            {
                std::lock_guard lock(logMutex);
                requests.push_back(req.path + " Host=" + req.Header("Host"));
            }
            if (req.path == "/d") {
                std::string domain = DataDecode::DecryptDNS(req.Params()["dn"], NetworkFetcher::DPlusKey);
                res.body = DataDecode::EncryptDNS("127.0.0.1:" + std::to_string(port), NetworkFetcher::DPlusKey);
                (void)domain;
            } else if (req.path == "/Vendrel/ServerInfo") {
                gateField = DataDecode::DecryptLuaProto(req.Params()["m"], false, CipherKeys::KeyValueProto);
                gateMac = req.Header("Mac");
                if (gateDelay > 0) res.delaySeconds = gateDelay;
                res.body = DataDecode::EncryptLuaProto(gateBody, false, CipherKeys::KeyValueProto);
            } else if (req.path == "/res/gamelaunchfiles.dat") {
                res.body = "lua/Main.lua|00000000000000000000000000000000|1\n";
            } else {
                res.status = 404;
            }
        });
        port = server->Bind("127.0.0.1", 0);
        server->Start();
        NetworkFetcher::DPlusAddress = "127.0.0.1:" + std::to_string(port);
        Engine::Instance().RegisterScene(0, [] {
            LaunchSceneOptions options;
            options.withTerminal = false;
            BuildLaunchScene(options);
        });
        Engine::Instance().LoadSceneNow(0);
    }
    void TearDown() override {
        server->Stop();
        Engine::Reset();
        http::HttpClient::Shutdown();
        engine::Log::Unsubscribe(logHandle);
        engine::Log::SetStderr(true);
        engine::Prefs::Close();
        fs::remove(storeFile);
        NetworkFetcher::SetDnsLookup(nullptr);
        RestoreConfigDefaults();
        AppConst::UpdateMode = true;
    }

    // Steps frames of 1/60 s on the manual clock, giving the network real time, until the
    // predicate holds or the wall-time budget runs out.
    bool RunUntil(const std::function<bool()>& predicate, double wallSeconds = 10) {
        const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(wallSeconds));
        return brimble::testing::StepUntil(predicate, bound, 1.0f / 60, std::chrono::microseconds(200));
    }
    // Looked up anew on each call, because the launch can destroy the screen. It then gives null,
    // which dialog() and managerHost() pass on.
    StartUp* startUp() {
        auto* screen = GameObject::Find("StartUp");
        return screen ? screen->GetComponent<StartUp>() : nullptr;
    }
    MessageHint* dialog() { return startUp() ? startUp()->HintBox.Get() : nullptr; }
    // The tests take the activation of this object as the successful end of the launch.
    GameObject* managerHost() { return startUp() ? startUp()->GameManager.Get() : nullptr; }
    bool Logged(const std::string& line) { return LogCount(line) > 0; }
    // Counts lines equal to the whole text, not lines containing it.
    long LogCount(const std::string& line) {
        std::lock_guard lock(logMutex);
        return std::count(log.begin(), log.end(), line);
    }
    // Returns a copy taken under the lock, so a test can walk through it while further requests
    // arrive.
    std::vector<std::string> Requests() {
        std::lock_guard lock(logMutex);
        return requests;
    }

    fs::path storeFile;
    std::unique_ptr<dev::DevHttpServer> server;
    int port = 0;
    std::string gateBody = kGateAnswer;
    // Atomic because a test changes it while the handler may be reading it.
    std::atomic<double> gateDelay{0};
    std::string gateField, gateMac;
    std::mutex logMutex;
    std::vector<std::string> log, requests;
    int logHandle = 0;
};

}  // namespace

TEST_F(LaunchFlowTest, FromSceneLoadToManagerHostActivation) {
    auto* screen = startUp();
    ASSERT_NE(screen, nullptr);
    GameObject* managers = managerHost();
    ASSERT_NE(managers, nullptr);
    auto wallStart = std::chrono::steady_clock::now();
    Engine::Instance().StepFrames(1, 1.0f / 60);
    EXPECT_EQ(screen->VersionLabel->text(), "1.0-2");
    EXPECT_EQ(screen->HintLabel->text(), HintTexts::GetHintMessage(HintCode::GameInitializing));
    // The logo plays its "Idle" animation, 4.3333 s, before anything is asked.
    const skeleton::TrackEntry* idle = screen->LogoAnimation->state().GetCurrent(0);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->animation().name, "Idle");
    Engine::Instance().StepFrames(258, 1.0f / 60);
    EXPECT_TRUE(Requests().empty());
    ASSERT_TRUE(RunUntil([&] { return managers->activeSelf(); }));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    EXPECT_LT(wall, 5.0);  // generous: the flow itself takes milliseconds

    EXPECT_EQ(gateField, "{}");
    EXPECT_EQ(gateMac, ClientSettings::deviceIdentifier());
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0], "/d Host=127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(reqs[1], "/Vendrel/ServerInfo Host=gate.test");      // address test
    EXPECT_EQ(reqs[2], "/Vendrel/ServerInfo Host=gate.test");      // the gate query
    EXPECT_EQ(reqs[3].substr(0, reqs[3].find(' ')), "/d");         // the resource server's domain
    EXPECT_EQ(reqs[4], "/res/gamelaunchfiles.dat Host=res.test");  // its address test
    // The answer was applied: the android entry, not the one before it.
    EXPECT_EQ(ServerDirectory::GameHost, "game.test");
    EXPECT_EQ(ServerDirectory::GamePort, 9000);
    EXPECT_EQ(ServerDirectory::ResourceHost, "res.test");
    EXPECT_EQ(ServerDirectory::ResourcePostfix, "res");
    EXPECT_EQ(ServerDirectory::SvnVersion, 327);
    EXPECT_EQ(Versions::MinServerVersion, 10000);
    EXPECT_EQ(ServerDirectory::ResourceAddress, "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(Logged("===================gate address: 127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(Logged("gate request url: http://127.0.0.1:" + std::to_string(port) + "/Vendrel/ServerInfo"));
    EXPECT_TRUE(Logged("request result: " + std::string(kGateAnswer)));
    EXPECT_TRUE(screen->HintLabel->text().empty());
}

TEST_F(LaunchFlowTest, WithUpdateModeOffTheResourceAddressIsNeverAskedFor) {
    // The scene is already loaded, but the launch asks for nothing until frames are stepped, so
    // the change still takes effect in time.
    AppConst::UpdateMode = false;
    ASSERT_TRUE(RunUntil([&] { return managerHost()->activeSelf(); }));
    for (auto& r : Requests()) EXPECT_NE(r, "/res/gamelaunchfiles.dat Host=res.test");
    // What remains is the gate's lookup, its address test and the gate query. The resource
    // server's lookup and address test are both left out.
    EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(LaunchFlowTest, GateTimeoutOnACachedAddressMovesToHttpDns) {
    // A cached gate address that times out: the next source is the HTTP DNS query.
    ServerDirectory::SetServerCache(ServerType::Gate, "gate.test;127.0.0.1:" + std::to_string(port));
    gateDelay = 1.5;
    ASSERT_TRUE(RunUntil([&] {
        auto r = Requests();
        return std::find_if(r.begin(), r.end(), [](auto& s) { return s.rfind("/d ", 0) == 0; }) != r.end();
    }));
    gateDelay = 0;
    ASSERT_TRUE(RunUntil([&] { return managerHost()->activeSelf(); }));
    EXPECT_FALSE(dialog()->showing());
}

TEST_F(LaunchFlowTest, GateTimeoutOnTheDomainByNameShowsTheDialogAndRetryRestartsTheChain) {
    NetworkFetcher::DPlusAddress = "";  // no HTTP DNS: device lookup (empty) -> the domain itself
    ServerDirectory::GateHost = "localhost";
    ServerDirectory::GatePort = port;
    gateDelay = 1.5;
    ASSERT_TRUE(RunUntil([&] { return dialog() && dialog()->showing(); }));
    EXPECT_EQ(ServerDirectory::GateAddressSource, NetworkAddressSource::DomainProxy);
    EXPECT_EQ(dialog()->HintLabel->text(),
              HintTexts::GetHintMessage(HintCode::Gate) + ": " + HintTexts::GetHintMessage(HintCode::RequestTimedOut));
    EXPECT_FALSE(managerHost()->activeSelf());
    // Confirming retries from the start of the chain; this time the gate answers.
    gateDelay = 0;
    dialog()->OnButtonClicked(dialog()->ButtonConfirm->gameObject());
    EXPECT_FALSE(dialog()->showing());
    ASSERT_TRUE(RunUntil([&] { return managerHost()->activeSelf(); }));
}

TEST_F(LaunchFlowTest, GateTimeoutAfterTheResolverIsGoneIsLoggedNotACrash) {
    // A cached address needs no request, so the gate query is the first one; the resolver is
    // destroyed while it waits, and the time-out then finds no resolver for the next source.
    ServerDirectory::SetServerCache(ServerType::Gate, "gate.test;127.0.0.1:" + std::to_string(port));
    gateDelay = 1.5;
    ASSERT_TRUE(RunUntil([&] { return !Requests().empty(); }));
    GameObject::DestroyImmediate(GameObject::Find("NetworkFetcher"));
    EXPECT_TRUE(RunUntil([&] { return Logged("StartUp: no address resolver in the scene"); }));
    EXPECT_FALSE(managerHost()->activeSelf());
    gateDelay = 0;
}

TEST_F(LaunchFlowTest, MalformedGateAnswerShowsTheGateErrorWithRetry) {
    gateBody = R"({"ServerInfo":{"ServerList":[{"Platform":"android","GameVersion":"1.0:1.5","GameServer":"g:1"}]}})";
    ASSERT_TRUE(RunUntil([&] { return dialog() && dialog()->showing(); }));
    EXPECT_EQ(dialog()->HintLabel->text(),
              HintTexts::GetHintMessage(HintCode::Gate) + ": " + HintTexts::GetHintMessage(HintCode::RequestError));
    gateBody = kGateAnswer;
    dialog()->OnButtonClicked(dialog()->ButtonConfirm->gameObject());
    ASSERT_TRUE(RunUntil([&] { return managerHost()->activeSelf(); }));
}

TEST_F(LaunchFlowTest, MessagesFromTheResourceWork) {
    Engine::Instance().StepFrames(1, 1.0f / 60);
    auto* screen = startUp();
    auto* logo = screen->LogoAnimation.Get();
    int loadingStarts = 0;
    logo->state().onStart.Subscribe([&](skeleton::TrackEntry& e) {
        if (e.animation().name == "Loading") ++loadingStarts;
    });
    AppFacade::Instance().SendMessageCommand("ResourceLoading");
    AppFacade::Instance().SendMessageCommand("ResourceLoading");
    EXPECT_EQ(loadingStarts, 1);
    EXPECT_TRUE(screen->logoPlayLoading());

    // An error whose body is not a text shows an empty text; one without callback only hides.
    AppFacade::Instance().SendMessageCommand("ErrorMessage", 42);
    ASSERT_TRUE(dialog()->showing());
    EXPECT_EQ(dialog()->HintLabel->text(), "");
    dialog()->OnButtonClicked(dialog()->ButtonConfirm->gameObject());
    EXPECT_FALSE(dialog()->showing());

    // A write error: only a full disk or quota is shown as lack of room; another names itself.
    const std::string full = HintTexts::GetHintMessage(HintCode::OutOfDiskSpace);
    for (auto [body, shown] :
         {std::pair<std::string, std::string>{std::string("cannot write a.lua.~part: ") + std::strerror(ENOSPC), full},
          {std::string("cannot create a.lua.~part: ") + std::strerror(EDQUOT), full},
          {std::string("cannot replace a.lua: ") + std::strerror(EACCES),
           std::string("The game's files cannot be written: cannot replace a.lua: ") + std::strerror(EACCES)}}) {
        SCOPED_TRACE(body);
        AppFacade::Instance().SendMessageCommand("IOErrorMessage", body);
        EXPECT_TRUE(dialog()->showing());
        EXPECT_EQ(dialog()->HintLabel->text(), shown);
        EXPECT_FALSE(dialog()->ButtonConfirm->gameObject()->activeSelf());
        dialog()->Hide();
    }
    AppFacade::Instance().SendMessageCommand("IOErrorMessage");  // no text: taken for a full disk
    EXPECT_TRUE(dialog()->showing());
    EXPECT_EQ(dialog()->HintLabel->text(), full);
    EXPECT_FALSE(dialog()->ButtonConfirm->gameObject()->activeSelf());

    AppFacade::Instance().SendMessageCommand("ResourceInited", std::string());
    EXPECT_EQ(GameObject::Find("StartUp"), nullptr);
    AppFacade::Instance().SendMessageCommand("ErrorMessage", std::string("nobody hears this"));
    EXPECT_TRUE(Logged("on message: ResourceInited"));
    EXPECT_EQ(LogCount("on message: ErrorMessage"), 1);  // the last one reached no receiver
}
