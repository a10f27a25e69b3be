// The sample game stays packable with the sample settings, its update overlay gives exactly
// the files meant to differ, every packaged script deciphers and compiles, and its launcher
// drives the game phase as the host expects (checked against a stand-in game manager).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "StepUntil.h"
#include "ToolsTestSupport.h"
#include "codec/DataDecode.h"
#include "codec/DataDecodeLua.h"
#include "config/CipherKeys.h"
#include "config/GateAnnouncement.h"
#include "config/GateInfo.h"
#include "config/GlobalLua.h"
#include "config/ServerDirectory.h"
#include "diag/DiagLua.h"
#include "diag/WatchAppManager.h"
#include "framework/Facade.h"
#include "framework/FrameworkLua.h"
#include "framework/LuaBridge.h"
#include "framework/NotiConst.h"
#include "framework/TimerManager.h"
#include "framework/Util.h"
#include "launch/TerminalViewLua.h"
#include "net/HttpManager.h"
#include "net/HttpManagerLua.h"
#include "panels/PanelManager.h"
#include "panels/PanelManagerLua.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Assets.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Paths.h"
#include "platform/http/HttpClient.h"
#include "platform/script/LuaError.h"
#include "platform/script/LuaState.h"
#include "platform/skeleton/SkeletonTypes.h"
#include "platform/toolkit/ToolkitTypes.h"
#include "resources/ObjectPoolManager.h"
#include "resources/ObjectPoolManagerLua.h"
#include "resources/ResourceManager.h"
#include "resources/ResourceManagerLua.h"
#include "resources/SoundManager.h"
#include "resources/SoundManagerLua.h"
#include "ui/LuaBehaviourLua.h"
#include "ui/SceneComponentsLua.h"
#include "ui/UiLua.h"
#include "ui/UiTypes.h"

namespace brimble::tooltest {
namespace {

const fs::path kSampleGame = fs::path(BRIMBLE_SOURCE_DIR) / "sample/game";
const fs::path kSampleSettings = fs::path(BRIMBLE_SOURCE_DIR) / "sample/brimble.json";

class SampleGameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new Scratch;
        pack = new ProgramResult(
            RunProgram({ToolPath("brimble-pack"), kSampleGame.string(), "--config", kSampleSettings.string(), "--content",
                        Content().string(), "--server", Server().string()}));
        auto settings = nlohmann::json::parse(ReadFile(kSampleSettings));
        scriptKey = settings["Global"]["KeyValueLua"];
        protoKey = settings["Global"]["KeyValueProto"];
        generalKey = settings["Global"]["KeyValueGeneral"];
        DataDecode::IV = settings["DataDecode"]["IV"];
    }
    static void TearDownTestSuite() {
        delete pack;
        delete dir;
    }
    void SetUp() override { ASSERT_EQ(pack->exitCode, 0) << pack->output; }

    static fs::path Content() { return *dir / "content"; }
    static fs::path Server() { return *dir / "server"; }
    static std::map<std::string, std::string> DigestsOf(const fs::path& index) {
        std::map<std::string, std::string> out;
        for (auto& line : ReadIndex(index)) out[line.path] = line.digest;
        return out;
    }
    static std::vector<std::string> ChildNames(const fs::path& bundleFile) {
        auto bundle = engine::AssetBundle::LoadFromFile(bundleFile.string());
        if (!bundle) return {"(no bundle)"};
        auto panel = bundle->LoadAsset<engine::ObjectTemplate>("NoticePanel");
        if (!panel) return {"(no NoticePanel)"};
        std::vector<std::string> out;
        for (auto& child : panel->root.children) out.push_back(child.name);
        return out;
    }

    static Scratch* dir;
    static ProgramResult* pack;
    // A Lua state as the host makes it for the packed content folder; print() and errors go
    // to `printed` (errors marked "LOG ").
    static std::unique_ptr<script::LuaState> ContentState(std::vector<std::string>& printed) {
        script::LuaState::Options options;
        options.SearchFolders = {(Content() / "lua").string()};
        options.DecipherFile = [](const std::string& bytes, const std::string&) {
            return DataDecode::DecryptLuaBuffer(bytes, scriptKey);
        };
        options.Log = [&printed](engine::LogType type, const std::string& message, const std::string& trace) {
            printed.push_back(type == engine::LogType::Info ? message : "LOG " + message + " " + trace);
        };
        return std::make_unique<script::LuaState>(std::move(options));
    }

    static std::string scriptKey, protoKey, generalKey;
};
Scratch* SampleGameTest::dir = nullptr;
ProgramResult* SampleGameTest::pack = nullptr;
std::string SampleGameTest::scriptKey, SampleGameTest::protoKey, SampleGameTest::generalKey;

// The launcher's files are the launch index; the overlay changes one script and the bundle
// and adds one script, and nothing else differs between the package and the server.
TEST_F(SampleGameTest, PacksAndTheOverlayGivesTheDifferingFiles) {
    auto launchContent = DigestsOf(Content() / "gamelaunchfiles.dat");
    std::set<std::string> launchNames;
    for (auto& [path, digest] : launchContent) launchNames.insert(path);
    EXPECT_EQ(launchNames, (std::set<std::string>{"lua/Common/Progress.lua", "lua/Launcher/Launcher.lua", "lua/Main.lua"}));
    EXPECT_EQ(DigestsOf(Server() / "res/gamelaunchfiles.dat"), launchContent);

    auto packaged = DigestsOf(Content() / "gamefiles.dat");
    auto served = DigestsOf(Server() / "res/gamefiles.dat");
    std::set<std::string> changed, added;
    for (auto& [path, digest] : served) {
        auto it = packaged.find(path);
        if (it == packaged.end())
            added.insert(path);
        else if (it->second != digest)
            changed.insert(path);
    }
    EXPECT_EQ(changed, (std::set<std::string>{"lua/Game/Version.lua", "ui.bnd"}));
    EXPECT_EQ(added, (std::set<std::string>{"lua/Game/News.lua"}));
    for (auto& [path, digest] : packaged) EXPECT_TRUE(served.count(path)) << path << " missing on the server";

    // The server's bundle is the newer one: its panel has the badge.
    EXPECT_EQ(ChildNames(Content() / "ui.bnd"), (std::vector<std::string>{"Title", "Body", "Ok"}));
    EXPECT_EQ(ChildNames(Server() / "res/ui.bnd"), (std::vector<std::string>{"Title", "Body", "NewsBadge", "Ok"}));
    auto bundle = engine::AssetBundle::LoadFromFile((Content() / "ui.bnd").string());
    ASSERT_NE(bundle, nullptr);
    auto sprites = bundle->LoadSprites("common");
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[0]->name(), "button");
}

// The gate answer the sample serves: an entry for another platform first, then the android
// entry the host applies.
TEST_F(SampleGameTest, GateAnswerHasTheAndroidEntryAfterAnother) {
    auto gate =
        nlohmann::json::parse(DataDecode::DecryptLuaProto(ReadFile(Server() / "Vendrel/ServerInfo"), false, protoKey));
    auto& list = gate["ServerInfo"]["ServerList"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[0]["Platform"], "android");
    EXPECT_EQ(list[1]["Platform"], "android");
    EXPECT_EQ(list[1]["GameVersion"], "1.0:1.5:1.6:327");
    EXPECT_EQ(list[1]["GameServer"], "127.0.0.1:9000");
    EXPECT_EQ(list[1]["Resource"], "res.brimble.test:res");
}

// Every packaged script, on both sides, deciphers under the sample's script key and
// compiles: a syntax error in the sample shows here, not in a run of the host.
TEST_F(SampleGameTest, EveryPackagedScriptDeciphersAndCompiles) {
    script::LuaState lua({});
    lua.DoString(
        "function Compiles(source, name) local f, err = loadstring(source, '@' .. name) return f ~= nil, err or '' end");
    std::size_t scripts = 0;
    for (const fs::path& root : {Content(), Server() / "res"}) {
        for (auto& e : fs::recursive_directory_iterator(root / "lua")) {
            if (!e.is_regular_file() || e.path().extension() != ".lua") continue;
            const std::string name = fs::relative(e.path(), root).generic_string();
            SCOPED_TRACE(name);
            std::string source;
            ASSERT_NO_THROW(source = DataDecode::DecryptLuaBuffer(ReadFile(e.path()), scriptKey));
            lua.SetGlobal("source", source);
            lua.SetGlobal("name", name);
            lua.DoString("ok, err = Compiles(source, name)");
            EXPECT_TRUE(lua.GetGlobal<bool>("ok")) << lua.GetGlobal<std::string>("err");
            ++scripts;
        }
    }
    EXPECT_EQ(scripts, 17u + 18u);  // the server has Game/News.lua besides
}

// The launcher, loaded through the deciphering loader from the packed content folder, with
// a stand-in for the game manager: it starts the game phase with all four functions, draws
// progress lines (dropping the repeated last one), answers the update query on the next
// frame, finishes its hint after half a second of frames, retries a failed update twice
// and then ends it with the files at hand, and starts the game module when launched.
TEST_F(SampleGameTest, LauncherDrivesTheGamePhase) {
    std::vector<std::string> printed;
    auto state = ContentState(printed);
    script::LuaState& lua = *state;
    lua.DoString(R"(
        Calls = {}
        local function record(text) Calls[#Calls + 1] = text end
        local manager = {}
        function manager:CheckExtractGameResource(a, b, c, d)
          record("check " .. type(a) .. " " .. type(b) .. " " .. type(c) .. " " .. type(d))
          OnExtract, OnProgress, OnError, OnQuery = a, b, c, d
        end
        function manager:OnUpdateQueryResult(answer) record("answer " .. tostring(answer)) end
        function manager:FinishHint() record("hint") end
        function manager:FinishResourceUpdate() record("finish update") end
        AppFacade = { Instance = { GetManager = function(self, name) record("get " .. name) return manager end } }
        Application = { Quit = function(code) record("quit " .. code) end }
    )");
    lua.DoFile("Launcher/Launcher");
    lua.DoString("Launcher.OnInitOK({ name = 'GameManager' })");
    lua.DoString("OnExtract(1, 3) OnExtract(3, 3) OnExtract(3, 3)");
    lua.DoString("OnQuery(0.01) Calls[#Calls + 1] = 'asked'");
    lua.DoString("Launcher.Update(0.25, 0.25)");
    lua.DoString("OnProgress(1, 2, 0, 0) OnProgress(2, 2, 0.5, 1) OnProgress(2, 2, 0.5, 1) OnProgress(1, 2, 0.001, 0.004)");
    lua.DoString("Launcher.Update(0.25, 0.25)");  // half a second: the hint is finished
    lua.DoString("Launcher.Update(0.25, 0.25)");
    lua.DoString("OnError('timed out') Launcher.Update(0.1, 0.1) OnError('timed out') Launcher.Update(0.1, 0.1)");
    lua.DoString("OnError('timed out') Launcher.Update(0.1, 0.1)");
    lua.DoString("Launcher.OnLaunchFinished() Launcher.OnLaunchFinished()");
    lua.DoString("CallsText = table.concat(Calls, ' | ')");

    EXPECT_EQ(lua.GetGlobal<std::string>("CallsText"),
              "get GameManager | check function function function function | asked | answer true | hint | "
              "check function function function function | check function function function function | finish update");
    auto has = [&printed](const std::string& line) { return std::count(printed.begin(), printed.end(), line); };
    EXPECT_EQ(has("[###       ] 33% extracting 1/3"), 1) << ::testing::PrintToString(printed);
    EXPECT_EQ(has("[##########] 100% extracting 3/3"), 1);
    EXPECT_EQ(has("[#####     ] 50% downloading 1/2 (0.0 of 0.0 KiB)"), 1);
    // Below 0.01 MiB the sizes are in KiB, not "0.00 of 0.00 MiB".
    EXPECT_EQ(has("[###       ] 25% downloading 1/2 (1.0 of 4.1 KiB)"), 1) << ::testing::PrintToString(printed);
    EXPECT_EQ(has("[#####     ] 50% downloading 2/2 (0.50 of 1.00 MiB)"), 1);
    EXPECT_EQ(has("Launcher: an update of 0.01 MiB is available; downloading it"), 1);
    EXPECT_EQ(has("Launcher: giving up on the update; going on with the files at hand"), 1);
    EXPECT_EQ(has("Game: started"), 1);
    for (auto& line : printed) EXPECT_EQ(line.rfind("LOG ", 0), std::string::npos) << line;

    // The game module is in place for the host's per-frame and quit calls.
    EXPECT_TRUE(lua.HasFunction("Game.Update"));
    EXPECT_TRUE(lua.HasFunction("Game.OnApplicationPause"));
    EXPECT_TRUE(lua.HasFunction("Game.OnApplicationQuit"));
}

// The game's steps that need no manager run on the host's own bindings of Global, AppConst
// and DataDecode, with the sample gate answer applied: every name they use exists.
TEST_F(SampleGameTest, SettingsCodecAndUpdateStepsRunOnTheHostsBindings) {
    CipherKeys::KeyValueGeneral = generalKey;
    CipherKeys::KeyValueProto = protoKey;
    ASSERT_TRUE(GateAnnouncement::ApplyGateInfo(GateInfo::CreateFromJSON(ReadFile(kSampleGame / "gate.json"))));
    EXPECT_EQ(ServerDirectory::SvnVersion, 327);

    std::vector<std::string> printed;
    auto lua = ContentState(printed);
    BindGlobal(*lua);
    BindDataDecode(*lua);
    BindFramework(*lua);
    lua->DoString(R"lua(
        local results = {}
        for _, name in ipairs({ "Game/Settings", "Game/Codec", "Game/Update" }) do
          require(name).Run(function(ok, why)
            results[#results + 1] = name .. "=" .. tostring(ok) .. (ok and "" or (" (" .. tostring(why) .. ")"))
          end)
        end
        Results = table.concat(results, " ")
    )lua");
    EXPECT_EQ(lua->GetGlobal<std::string>("Results"), "Game/Settings=true Game/Codec=true Game/Update=true")
        << ::testing::PrintToString(printed);
    auto has = [&printed](const std::string& line) { return std::count(printed.begin(), printed.end(), line); };
    EXPECT_EQ(
        has("   gate answer: game server 127.0.0.1 port 9000; resources at res.brimble.test, path 'res', revision 327"), 1)
        << ::testing::PrintToString(printed);
    EXPECT_EQ(has("   resource server reached at (no address) (source Unknown)"), 1);
    EXPECT_EQ(has("   game scripts: as packaged with the application"), 1);
    EXPECT_EQ(has("   no Game/News module: the update has not been applied"), 1);
    for (auto& line : printed) EXPECT_EQ(line.rfind("LOG ", 0), std::string::npos) << line;
}

// The whole game module on the host's pieces: a data folder holding the server's files (as
// after the update), the request and bundle managers on the manager host, the development
// server as the resource server, and frames stepped by hand. Every step must work and the
// game must quit with 0.
// The script host the host's components call (LuaLocalize, SoundPlayer), over the test's state.
class StateHost : public Manager, public IScriptHost {
public:
    script::LuaState* lua = nullptr;
    void StartMain() override {}
    void DoFile(const std::string& modulePath) override { lua->DoFile(modulePath); }
    void CallFunction(const std::string& module, const std::string& function, const ScriptArgs& args) override {
        script::LuaFunctionRef f = lua->GetFunction(module + "." + function);
        if (!f) throw script::LuaError("script function " + module + "." + function + " does not exist");
        CallWithArgs(f, args);
        f.Release();
    }
    void Close() override {}
};

TEST_F(SampleGameTest, GameModuleRunsEveryStepOnTheHost) {
    Scratch data;
    const std::string oldDataRoot = engine::Paths::DataRoot();
    engine::Engine::Reset();
    engine::Paths::SetDataRoot(data.Path().string());
    fs::copy(Server() / "res", Util::DataPath(), fs::copy_options::recursive);
    DevServer resources(Server(), kSampleSettings);
    ASSERT_TRUE(resources.Ok()) << resources.Log();

    CipherKeys::KeyValueGeneral = generalKey;
    CipherKeys::KeyValueProto = protoKey;
    ASSERT_TRUE(GateAnnouncement::ApplyGateInfo(GateInfo::CreateFromJSON(ReadFile(kSampleGame / "gate.json"))));
    ServerDirectory::ResourceAddress = "127.0.0.1:" + std::to_string(resources.Port());

    static const bool toolkitTypes = (toolkit::ToolkitTypes::Register(), skeleton::SkeletonTypes::Register(),
                                      RegisterSceneComponentTypes(), UiTypes::Register(), true);  // once per process
    (void)toolkitTypes;
    const std::string oldContentRoot = engine::Paths::ContentRoot();
    engine::Paths::SetContentRoot(Content().string());  // the built-in resources (the music)
    std::vector<std::string> complaints;                // warnings and errors of the host while the game runs
    const int listener =
        engine::Log::Subscribe([&complaints](const std::string& message, const std::string&, engine::LogType type) {
            if (type != engine::LogType::Info) complaints.push_back(message);
        });
    engine::GameObject* host = engine::GameObject::Create("GameManager");
    host->AddComponent<engine::AudioSource>();
    engine::GameObject::Create("HostServices")->AddComponent<WatchAppManager>();
    AppFacade::Instance().AddManager<HttpManager>("HttpManager");
    AppFacade::Instance().AddManager<ResourceManager>("ResourceManager");
    AppFacade::Instance().AddManager<PanelManager>("PanelManager");
    AppFacade::Instance().AddManager<TimerManager>("TimeManager");
    AppFacade::Instance().AddManager<SoundManager>("SoundManager");
    AppFacade::Instance().AddManager<ObjectPoolManager>("ObjectPoolManager");

    std::vector<std::string> printed;
    {
        script::LuaState::Options options;
        options.SearchFolders = {Util::DataPath() + "lua"};
        options.DecipherFile = [](const std::string& bytes, const std::string&) {
            return DataDecode::DecryptLuaBuffer(bytes, scriptKey);
        };
        options.Log = [&printed](engine::LogType type, const std::string& message, const std::string& trace) {
            printed.push_back(type == engine::LogType::Info ? message : "LOG " + message + " " + trace);
        };
        script::LuaState lua(std::move(options));
        BindGlobal(lua);
        BindDataDecode(lua);
        BindFramework(lua);
        BindHttpManager(lua);
        BindResourceManager(lua);
        BindPanelManager(lua);
        BindLuaBehaviour(lua);
        BindSoundManager(lua);
        BindObjectPoolManager(lua);
        BindSceneComponents(lua);
        host->AddComponent<StateHost>()->lua = &lua;  // LuaLocalize and SoundPlayer call through it
        AppFacade::Instance().AddManager(ManagerName::Lua, host->GetComponent<StateHost>());
        BindDiag(lua);
        BindUi(lua);
        BindTerminalView(lua);
        lua.DoString("require 'Game/Game' Game.Start()");

        auto& engine = engine::Engine::Instance();
        // The steps need a few dozen frames; between frames the test waits for the network's
        // answers to be posted. The wall-time bound is a safety net.
        brimble::testing::StepUntilWith(
            [&] {
                engine.Step(0.016f);
                lua.FireUpdateBeat(0.016, 0.016);
                lua.Call("Game.Update", 0.016, 0.016);
            },
            [&] { return engine.quitRequested(); }, std::chrono::seconds(60), std::chrono::microseconds(500));
        EXPECT_TRUE(engine.quitRequested()) << ::testing::PrintToString(printed);
        EXPECT_EQ(engine.exitCode(), 0) << ::testing::PrintToString(printed);
        http::HttpClient::Shutdown();
        engine::MainThread::RunPending();
        engine::Engine::Reset();
    }
    engine::Log::Unsubscribe(listener);
    AppFacade::ClearInstance();
    engine::Paths::SetDataRoot(oldDataRoot);
    engine::Paths::SetContentRoot(oldContentRoot);
    engine::Audio::Close();
    EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);

    auto has = [&printed](const std::string& line) { return std::count(printed.begin(), printed.end(), line); };
    const std::string base = "http://" + ServerDirectory::ResourceAddress + "/res/";
    EXPECT_EQ(has("   GET " + base + "gamelaunchfiles.dat?v=327"), 1) << ::testing::PrintToString(printed);
    EXPECT_EQ(has("   missing file: state Finished, status 404 (not a success), 9 bytes"), 1);
    EXPECT_EQ(std::count_if(printed.begin(), printed.end(),
                            [](const std::string& line) {
                                return line.rfind("   hello message: ", 0) == 0 &&
                                       line.ends_with("reads back as version 327");
                            }),
              1)
        << ::testing::PrintToString(printed);
    EXPECT_EQ(has("   sprite common/button: 'button', 32x32 at (0, 0) of the 64x32 sheet"), 1);
    EXPECT_EQ(has("   sprite common/no-such-sprite: nil"), 1);
    EXPECT_EQ(has("     NewsBadge"), 1);
    EXPECT_EQ(has("   game scripts: updated from the resource server"), 1);
    EXPECT_EQ(has("   News from the server: this module arrived with the update."), 1);
    // Nobody clicks here: the notice panel closes itself (the scripted player clicks it in
    // the end-to-end run).
    EXPECT_EQ(has("   NoticeCtrl: NoticePanel is open (L lists what can be clicked)"), 1);
    EXPECT_EQ(has("   NoticeCtrl: nobody clicked OK within 5 s; closing the panel"), 1);
    EXPECT_EQ(has("   music playing: true, clip bgm_main"), 1);
    EXPECT_EQ(has("   click played from fx.bnd"), 1);
    EXPECT_EQ(has("   taken again: Row3 (the last one given back)"), 1);
    EXPECT_EQ(has("   localized Title (greeting.title): Hello"), 2);
    EXPECT_EQ(has("   first showing: 2 texts, shown again: 2"), 1);
    EXPECT_EQ(has("   logo event 'shine' from GameLogo"), 1);
    EXPECT_EQ(has("   notification 1001 scheduled for an hour from now, then withdrawn"), 1);
    EXPECT_EQ(has("   watch bridge present (its calls do nothing here)"), 1);
    EXPECT_EQ(has("   list: 5 cells for 30 entries (NeedCellCount 5, view 300x120)"), 1);
    EXPECT_EQ(has("   frame: inverse sliced, 36 vertices, centre 40x20"), 1);
    EXPECT_EQ(std::count_if(printed.begin(), printed.end(),
                            [](const std::string& l) {
                                return l.find("by the script; entries shown 30 of 30, highest 29") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(has("Game: 12 of 12 steps worked; quitting"), 1);
    for (auto& line : printed) EXPECT_EQ(line.rfind("LOG ", 0), std::string::npos) << line;
}

}  // namespace
}  // namespace brimble::tooltest
