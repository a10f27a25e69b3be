/*
 * Wires the host program together and holds the modes that inspect it without starting it.
 * SetUpHost configures the engine, calls RegisterHostTypes to fill the static tables of
 * StartUpCommand and LuaManager, registers and loads scene 0, and then attaches services, log
 * output, scripted input and the time limit. CheckSetup and DumpApi load no scene, yet use the
 * same deciphering and the same bindings as a real run. Settings live in static members of their
 * owners, so the settings file has to be loaded after RegisterHostSettings and before CheckSetup
 * or SetUpHost reads the values.
 */
#include "app/HostSetup.h"
#include "app/WindowFrontEnd.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>

#include "codec/DataDecode.h"
#include "codec/DataDecodeLua.h"
#include "config/CipherKeys.h"
#include "config/GlobalLua.h"
#include "config/ServerDirectory.h"
#include "config/SettingsFile.h"
#include "config/SettingsRegistry.h"
#include "diag/DiagLua.h"
#include "diag/LogTracker.h"
#include "diag/NotificationScheduler.h"
#include "diag/WatchAppManager.h"
#include "framework/AppConst.h"
#include "framework/FrameworkLua.h"
#include "framework/LuaManager.h"
#include "framework/Main.h"
#include "framework/NetworkManager.h"
#include "framework/NotiConst.h"
#include "framework/StartUpCommand.h"
#include "framework/ThreadManager.h"
#include "framework/TimerManager.h"
#include "launch/LaunchScene.h"
#include "launch/StartUp.h"
#include "launch/TerminalViewLua.h"
#include "net/HttpManager.h"
#include "net/HttpManagerLua.h"
#include "net/NetworkFetcher.h"
#include "panels/PanelManager.h"
#include "panels/PanelManagerLua.h"
#include "platform/engine/ComponentReference.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/script/ApiReference.h"
#include "platform/script/LuaState.h"
#include "platform/skeleton/SkeletonTypes.h"
#include "platform/toolkit/ToolkitTypes.h"
#include "resources/FileDigest.h"
#include "resources/GameManager.h"
#include "resources/GameManagerLua.h"
#include "resources/IndexFile.h"
#include "resources/IndexTrust.h"
#include "resources/ObjectPoolManager.h"
#include "resources/ObjectPoolManagerLua.h"
#include "resources/ResourceManager.h"
#include "resources/ResourceManagerLua.h"
#include "resources/SoundManager.h"
#include "resources/SoundManagerLua.h"
#include "ui/LuaBehaviourLua.h"
#include "ui/SceneComponentsLua.h"
#include "ui/TemplateTypes.h"
#include "ui/UiLua.h"
#include "ui/UiTypes.h"

namespace brimble {

// Hands the registry the address of each static member together with its allowed range or length.
// It must run before a settings file is loaded, since that is what makes these sections known.
void RegisterHostSettings() {
    RegisterConfigSettings();
    SettingsRegistry::Add("DataDecode", "IV", &DataDecode::IV, SettingsRegistry::ByteLength({16}));
    HttpManager::RegisterSettings();
    NetworkFetcher::RegisterSettings();
    SettingsRegistry::Add("NetworkManager", "ConnectTimeout", &NetworkManager::ConnectTimeout);
    // The upper bound 1 << 30 is 1,073,741,824, which still fits a 32-bit signed int.
    SettingsRegistry::Add("NetworkManager", "MaxMessageSize", &NetworkManager::MaxMessageSize,
                          SettingsRegistry::Range(0, 1 << 30));
    // The lower bound is 1, not 0 as for WorkerCount below, so a settings file cannot ask for an
    // update with no concurrency at all.
    SettingsRegistry::Add("GameManager", "UpdateConcurrency", &GameManager::UpdateConcurrency,
                          SettingsRegistry::Range(1, GameManager::kMaxUpdateConcurrency));
    IndexTrust::RegisterSettings();
    SettingsRegistry::Add("ThreadManager", "WorkerCount", &ThreadManager::WorkerCount, SettingsRegistry::Range(0, 64));
    SettingsRegistry::Add("LogTracker", "EnableTracker", &LogTracker::EnableTracker);
    SettingsRegistry::Add("LogTracker", "MaxSize", &LogTracker::MaxSize);
    RegisterWindowSettings();
}

void AddHostServices() {
    // Kept across scene loads (and RestartGame): the error log records from the first frame
    // on, due notifications are shown while the game runs, the watch bridge has its Instance.
    auto* services = engine::GameObject::Create("HostServices");
    services->DontDestroyOnLoad();
    services->AddComponent<LogTracker>();
    services->AddComponent<NotificationDelivery>();
    services->AddComponent<WatchAppManager>();
}

// Clearing first makes the call repeatable: both DumpApi and RegisterHostTypes come through here,
// and without it a second call would add to the list left by the first. A new exposure added here
// reaches the scripts and the API reference alike.
void AddHostBindings() {
    LuaManager::ClearBindings();
    LuaManager::AddBinding(BindFramework);
    LuaManager::AddBinding(BindGlobal);
    LuaManager::AddBinding(BindDataDecode);
    LuaManager::AddBinding(BindHttpManager);
    LuaManager::AddBinding(BindResourceManager);
    LuaManager::AddBinding(BindGameManager);
    LuaManager::AddBinding(BindPanelManager);
    LuaManager::AddBinding(BindLuaBehaviour);
    LuaManager::AddBinding(BindSoundManager);
    LuaManager::AddBinding(BindObjectPoolManager);
    LuaManager::AddBinding(BindSceneComponents);
    LuaManager::AddBinding(BindDiag);
    LuaManager::AddBinding(BindUi);
    LuaManager::AddBinding(BindTerminalView);
}

int DumpComponents(std::ostream& out) {
    // The template types have to be in the component registry before the next line prints it, or
    // they would be absent from the reference.
    RegisterTemplateTypes();
    out << engine::ComponentReference(engine::ComponentRegistry::Instance());
    return 0;
}

int DumpApi(const std::string& format, std::ostream& out, std::ostream& err) {
    // Components are described from the registry alone, so this format returns before any Lua
    // state is made.
    if (format == "components") return DumpComponents(out);
    if (format != "markdown" && format != "json") {
        err << "brimble: --dump-api needs markdown, json or components, got '" << format << "'\n";
        return 2;
    }
    AddHostBindings();
    // A state of its own is enough here: the bindings are applied to it directly, with no engine,
    // scene or manager set up.
    script::LuaState lua(script::LuaState::Options{});
    LuaManager::ApplyBindings(lua);
    out << (format == "json" ? script::ApiJson(lua.Api()) : script::ApiMarkdown(lua.Api()));
    // The reference has already been written in full at this point, so a result of 1 still leaves
    // a complete document on `out`.
    auto missing = script::Undocumented(lua.Api());
    for (const auto& name : missing) err << "brimble: no doc line for " << name << "\n";
    return missing.empty() ? 0 : 1;
}

// The error_code overloads keep filesystem errors from throwing; a folder that cannot be examined
// is reported like one that does not exist.
std::string ContentFault(const std::string& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return "the content folder " + dir + " does not exist";
    if (!std::filesystem::is_regular_file(std::filesystem::path(dir) / AppConst::LAUNCH_FILE_NAME, ec))
        return "the content folder " + dir + " has no launch index " + AppConst::LAUNCH_FILE_NAME +
               " (make it with brimble-pack SOURCE --content DIR)";
    return {};
}

// Collects faults instead of stopping at the first, so one run shows as much as possible. Each
// failed step skips only what depends on it: a missing file skips its digest, a wrong digest skips
// the deciphering, and the loop goes on with the next entry.
std::vector<std::string> CheckSetup(const std::string& contentDir) {
    std::vector<std::string> faults;
    for (auto [name, value] :
         {std::pair{"Global.KeyValueLua", &CipherKeys::KeyValueLua},
          std::pair{"Global.KeyValueProto", &CipherKeys::KeyValueProto},
          std::pair{"Global.GateHost", &ServerDirectory::GateHost}, std::pair{"DataDecode.IV", &DataDecode::IV}})
        if (value->empty()) faults.push_back(std::string("settings: ") + name + " is not set");
    // Without a usable folder the index and file checks below could only repeat the same fault, so
    // the list ends here, after any settings faults.
    if (std::string why = ContentFault(contentDir); !why.empty()) {
        faults.push_back(why);
        return faults;
    }
    const std::filesystem::path root(contentDir);
    // ContentFault has looked only for the launch index, so a missing game index first shows up
    // here. It does not stop the check of the other one.
    for (const std::string& index : {AppConst::LAUNCH_FILE_NAME, AppConst::GAME_FILE_NAME}) {
        std::ifstream in(root / index, std::ios::binary);
        if (!in) {
            faults.push_back("content: " + index + " cannot be read");
            continue;
        }
        std::stringstream text;
        text << in.rdbuf();
        const IndexFile::Parsed parsed = IndexFile::Parse(text.str());
        // Rejected lines are faults of their own; the entries that did parse are still checked
        // against the files below.
        for (const auto& why : parsed.rejected) faults.push_back("content: " + index + ": " + why);
        for (const IndexEntry& e : parsed.entries) {
            const std::filesystem::path file = root / e.path;
            const std::string where = "content: " + e.path + " (" + index + " line " + std::to_string(e.line) + ")";
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec)) {
                faults.push_back(where + ": missing");
                continue;
            }
            std::ifstream f(file, std::ios::binary);
            std::stringstream bytes;
            bytes << f.rdbuf();
            const std::string data = bytes.str();
            // The size is compared first, so a file of 118 bytes listed with 120 is refused
            // without computing a digest. A file that exists but cannot be opened reads as zero
            // bytes and fails here as well when a positive size is listed.
            if (static_cast<std::int64_t>(data.size()) != e.size || FileDigest::OfBytes(data) != e.digest) {
                faults.push_back(where + ": its size or digest differs from the index");
                continue;
            }
            // Selects scripts by path: "lua/main.lua" has 12 characters, and its last four, from
            // position 8, are ".lua". "lua/main.txt" gets only the size and digest check. The
            // length test comes first so that size() - 4 cannot wrap around.
            if (e.path.size() > 4 && e.path.rfind("lua/", 0) == 0 && e.path.substr(e.path.size() - 4) == ".lua") {
                std::string code;
                try {
                    // The digest above covers the bytes as stored, still enciphered. Deciphering
                    // uses the same function and key as the hook set in RegisterHostTypes, so a
                    // script that fails here would fail in a real run too.
                    code = DataDecode::DecryptLuaBuffer(data, CipherKeys::KeyValueLua);
                } catch (const std::exception& ex) {
                    // Catching here turns a failed deciphering into one more fault line; otherwise
                    // the exception would leave CheckSetup and lose the faults gathered so far.
                    faults.push_back(where + ": cannot be deciphered with Global.KeyValueLua: " + ex.what());
                    continue;
                }
                if (std::string error = script::CheckSyntax(code, e.path); !error.empty())
                    faults.push_back("content: " + error);
            }
        }
    }
    return faults;
}

// Fills tables only and creates no manager. SetUpHost calls it before loading the scene, because
// the start-up command takes its classes from here.
void RegisterHostTypes() {
    StartUpCommand::SetManagerType<LuaManager>(ManagerName::Lua);
    StartUpCommand::SetManagerType<TimerManager>(ManagerName::Timer);
    StartUpCommand::SetManagerType<NetworkManager>(ManagerName::Network);
    StartUpCommand::SetManagerType<ResourceManager>(ManagerName::Resource);
    StartUpCommand::SetManagerType<PanelManager>(ManagerName::Panel);
    StartUpCommand::SetManagerType<ThreadManager>(ManagerName::Thread);
    StartUpCommand::SetManagerType<HttpManager>(ManagerName::Http);
    StartUpCommand::SetManagerType<SoundManager>(ManagerName::Sound);
    StartUpCommand::SetManagerType<ObjectPoolManager>(ManagerName::ObjectPool);
    StartUpCommand::SetManagerType<GameManager>(ManagerName::Game);

    AddHostBindings();

    // Component types that bundles' object templates may name, and scripts may add with
    // GameObject:AddComponent(typeName).
    RegisterTemplateTypes();
    // The key is read from CipherKeys at each call, not captured, so the value in force when a
    // script is loaded counts. The second argument is not used.
    LuaManager::SetDecipher([](const std::string& bytes, const std::string&) {
        return DataDecode::DecryptLuaBuffer(bytes, CipherKeys::KeyValueLua);
    });
}

// The order matters: the clock, SkipLogo and host types are in place before the scene loads, and
// the log hooks come after it because they need the view that the scene creates.
void SetUpHost(const HostOptions& options) {
    auto& engine = engine::Engine::Instance();
    engine.SetClock(std::make_unique<engine::RealClock>());
    engine.targetFrameRate = AppConst::GameFrameRate;
    engine.uncapped = options.uncapped;
    StartUp::SkipLogo = options.skipLogo;
    RegisterHostTypes();

    LaunchSceneOptions scene;
    scene.terminal = TerminalView::ForProcess(options.autoConfirm);
    scene.designWidth = WindowSettings::DesignWidth;
    scene.designHeight = WindowSettings::DesignHeight;
    if (options.window) {
        // The window shows the launch screen and takes the keys; the terminal keeps the lines.
        scene.terminal.mode = TerminalView::OutputMode::Lines;
        // No file descriptor is negative, so -1 leaves the terminal view without an input to read.
        scene.terminal.inputFd = -1;
        scene.terminal.stopWhenUnanswered = false;  // a click in the window answers
    }
    // The launch scene's terminal view; a restart loads the scene again with a view of its own.
    auto terminalView = std::make_shared<engine::WeakRef<TerminalView>>();
    // The scene options are captured by value because this builder runs again after SetUpHost has
    // returned. The shared holder is refilled on each load, which lets the log callbacks below
    // find the current view; it becomes null when there is no "Terminal" object.
    engine.RegisterScene(0, [scene, terminalView] {
        BuildLaunchScene(scene);
        auto* object = engine::GameObject::Find("Terminal");
        *terminalView = engine::WeakRef<TerminalView>(object ? object->GetComponent<TerminalView>() : nullptr);
    });
    // Runs the builder above at once, so the holder is filled before the test for a terminal view
    // further down.
    engine.LoadSceneNow(0);
    AddHostServices();

    // On a terminal the launch screen is redrawn in place; log lines written to the same
    // terminal would tear it, so they go above the block instead.
    if (scene.terminal.mode == TerminalView::OutputMode::Redraw && isatty(STDERR_FILENO)) {
        if (terminalView->Get()) {
            // Direct output to stderr is switched off because the subscriber below takes over
            // those lines; with both active each would appear twice.
            engine::Log::SetStderr(false);
            engine::Log::Subscribe(
                [terminalView](const std::string& message, const std::string& trace, engine::LogType type) {
                    if (!engine::Log::Shows(type)) return;  // --verbose / --quiet
                    // A repeated error is printed as a count (Log::Printed), not once a frame.
                    const engine::Log::PrintedLine* printed = engine::Log::Printed();
                    // Skips a record that the log chose not to print, and one that the print sink
                    // below already shows. When there is no printed record, the raw message and
                    // trace are used.
                    if (printed && (!printed->printed || printed->output)) return;  // output: the print sink's
                    const std::string& text = printed ? printed->message : message;
                    const std::string& lines = printed ? printed->trace : trace;
                    // The view is looked up for every message, since a scene load may have
                    // replaced or removed it. With no view alive the line goes to stderr, so it is
                    // not lost.
                    if (auto* v = terminalView->Get()) {
                        v->PrintLine(text);
                        if (!lines.empty()) v->PrintLine(lines);
                    } else {
                        std::fprintf(stderr, "%s\n", text.c_str());
                        if (!lines.empty()) std::fprintf(stderr, "%s\n", lines.c_str());
                    }
                });
            // The game's print lines go above the block too, on standard output as the view is.
            engine::Log::SetPrintSink([terminalView](const std::string& line) {
                if (auto* v = terminalView->Get())
                    v->PrintLine(line);
                else
                    std::fprintf(stdout, "%s\n", line.c_str()), std::fflush(stdout);
            });
        }
    }

    // Scripted pointer input lives beside the launch scene and survives scene loads.
    if (!options.input.empty()) {
        auto* input = engine::GameObject::Create("Input");
        input->DontDestroyOnLoad();
        input->AddComponent<toolkit::InputScript>()->SetActions(options.input);
    }

    if (options.maxSeconds > 0) {
        // An absolute time on the engine's clock: with Now() at 2.0 and a limit of 30 seconds, the
        // first frame starting at 32.0 or later ends the run.
        const double deadline = engine.clock().Now() + options.maxSeconds;
        engine.AddFrameStartHook([deadline, &engine] {
            // The quitRequested test keeps the error from being logged again on later frames and
            // leaves a quit that was already requested with its own status. Capturing `engine` by
            // reference is valid after this function returns, as it refers to the singleton and
            // not to a local object.
            if (engine.clock().Now() >= deadline && !engine.quitRequested()) {
                engine::Log::Error("brimble: --max-seconds ran out");
                engine.Quit(3);
            }
        });
    }
}

}  // namespace brimble
