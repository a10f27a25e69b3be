/*
 * Gives a Lua state the classes, static tables and documentation through which scripts reach the
 * framework and the engine. BindFramework is the single entry point and runs the three Bind
 * helpers on the state it is given. Most bindings hand over a member or function pointer, while
 * small lambdas stand in where an argument may be omitted or nil, or where a bad one must raise an
 * error. Managers are not globals: a script asks the facade by name, and the answer depends on
 * both the facade's manager table and the types registered with ScriptObjectTypes.
 */
#include "framework/FrameworkLua.h"

#include <optional>
#include <set>

#include "framework/AppConst.h"
#include "framework/Facade.h"
#include "framework/LuaBridge.h"
#include "framework/LuaManager.h"
#include "framework/NetworkManager.h"
#include "framework/TimerManager.h"
#include "framework/Util.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Time.h"
#include "platform/script/LuaState.h"

namespace brimble {
namespace {

using engine::GameObject;
using engine::Transform;
using engine::Vector3;

// The facade as the scripts see it: AppFacade.Instance:GetManager(name).
// A name that gives nil, because no manager has it (a misspelt one, "TimerManager" for
// "TimeManager") or because its manager has no script face (the worker threads of
// "ThreadManager" are the host's), logs one warning per name naming the managers the scripts
// can reach, so the script's later "attempt to index a nil value" has its cause in the log.
struct FacadeFace {
    // The name is resolved on every call through the current AppFacade, so a manager added after
    // the scripts started is found by the next call, and one removed is no longer returned.
    script::HostObject GetManager(const std::string& name) const {
        engine::Object* manager = AppFacade::Instance().GetManagerObject(name);
        // Existing is not enough: an object can sit in the manager table and still not be
        // reachable from scripts. Both the warning's wording and the returned value depend on
        // keeping these two facts apart.
        const bool reachable = ScriptObjectTypes::Reachable(manager);
        // Static, so the names already warned about are shared by all script states and last until
        // the program exits. A script state created after a restart does not repeat a warning
        // given earlier.
        static std::set<std::string> warned;
        // The order of the test matters: insert runs only for a name that failed, so a name that
        // works now can still get its one warning if it fails later. Spellings count separately,
        // so "TimerManager" and "timerManager" each warn once.
        if (!reachable && warned.insert(name).second) {
            std::string names;
            // ManagerNames gives live managers in name order, and the filter drops those a script
            // would get nil for. The separator is added only once names has text, so reachable
            // managers LuaScriptMgr and TimeManager give "LuaScriptMgr, TimeManager".
            for (const std::string& known : AppFacade::Instance().ManagerNames())
                if (ScriptObjectTypes::Reachable(AppFacade::Instance().GetManagerObject(known)))
                    names += (names.empty() ? "" : ", ") + known;
            // A non-null manager here means the name is right but its type is closed to scripts;
            // null means no live manager has the name. The parentheses around the choice are
            // needed because + binds tighter than ?:.
            engine::Log::Warning("AppFacade.Instance:GetManager: " +
                                 (manager ? "the manager \"" + name + "\" is the host's own, not for the scripts"
                                          : "no manager named \"" + name + "\"") +
                                 " (the managers the scripts reach: " + names + "); nil returned");
        }
        // An unreachable manager is replaced by null rather than wrapped, so the script sees the
        // same nil as for an unknown name and only the log tells the two cases apart.
        return script::HostObject{reachable ? manager : nullptr};
    }
};

// Field is given addresses, so whatever it points at must outlive this call. Settings that are
// variables of AppConst are passed directly; the others go through the static copies below.
void BindAppConst(script::LuaState& lua) {
    // These copies are static because their addresses stay in the script state after the function
    // returns; plain locals would leave dangling pointers. They are filled once, on the first
    // call, and every later state is given the same objects.
    static const bool luaByteMode = AppConst::LuaByteMode, luaBundleMode = AppConst::LuaBundleMode;
    static const int gameFrameRate = AppConst::GameFrameRate, timerInterval = AppConst::TimerInterval;
    static const std::string appName = AppConst::AppName, luaTempDir = AppConst::LuaTempDir, extName = AppConst::ExtName,
                             appPrefix = AppConst::AppPrefix, webUrl = AppConst::WebUrl;
    lua.StaticClass("AppConst", "The framework's settings.")
        .Field("DebugMode", &AppConst::DebugMode,
               "On: scripts are read unciphered from the framework folder's Lua and LuaLib folders.")
        .Field("UpdateMode", &AppConst::UpdateMode, "On: the launch asks the resource server for updates.")
        .Field("EnableLog", &AppConst::EnableLog, "Whether the scripts' log lines are wanted (for the scripts).")
        .Field("LuaByteMode", &luaByteMode, "Whether scripts are precompiled (always false here).")
        .Field("LuaBundleMode", &luaBundleMode, "Whether scripts come in bundles (always false here).")
        .Field("GameFrameRate", &gameFrameRate, "The target frame rate.")
        .Field("AppName", &appName, "The application's name.")
        .Field("LuaTempDir", &luaTempDir, "Name of the scripts' temporary folder.")
        .Field("ExtName", &extName, "File name extension of bundles.")
        .Field("LAUNCH_FILE_NAME", &AppConst::LAUNCH_FILE_NAME, "The launch index file name (\"gamelaunchfiles.dat\").")
        .Field("GAME_FILE_NAME", &AppConst::GAME_FILE_NAME, "The game index file name.")
        .Field("TimerInterval", &timerInterval, "Interval of the timer manager, seconds.")
        .Field("AppPrefix", &appPrefix, "Prefix of the application's names.")
        .Field("UserId", &AppConst::UserId, "The user's id, set by the scripts.")
        .Field("SocketPort", &AppConst::SocketPort, "The game socket's port, set by the scripts.")
        .Field("SocketAddress", &AppConst::SocketAddress, "The game socket's address, set by the scripts.")
        .Field("WebUrl", &webUrl, "The web address of the game.")
        .Property("FrameworkRoot", &AppConst::FrameworkRoot, "The framework's folder (the scripts' source in DebugMode).");
}

// Vector3 and Transform are bound before GameObject, whose transform property returns a Transform;
// Transform in turn leads back through gameObject, so scripts can go either way between the two.
void BindEngine(script::LuaState& lua) {
    lua.Class<Vector3>("Vector3", "A position or scale (x, y, z), copied by value.")
        .Field("x", &Vector3::x, "x.")
        .Field("y", &Vector3::y, "y.")
        .Field("z", &Vector3::z, "z.")
        .Constructor(
            [](std::optional<float> x, std::optional<float> y, std::optional<float> z) {
                // Each part defaults on its own, so a gap in the middle is allowed: Vector3.New(1,
                // nil, 3) gives (1, 0, 3), and Vector3.New() gives the origin.
                return Vector3{x.value_or(0), y.value_or(0), z.value_or(0)};
            },
            "Vector3.New([x], [y], [z]): missing parts are 0.");
    // Properties given one accessor have no setter here: a script changes the parent through
    // SetParent, not by assigning to parent. Positions and scale have a setter that takes a whole
    // Vector3.
    lua.Class<Transform>("Transform", "An object's place in the hierarchy and in space.")
        .Property(
            "gameObject", [](Transform& t) -> GameObject* { return &t.gameObject(); }, "The object it belongs to.")
        .Property(
            "parent", [](Transform& t) { return t.parent(); }, "The parent's transform, or nil at the root.")
        .Property("localPosition", &Transform::localPosition, &Transform::SetLocalPosition,
                  "Position relative to the parent.")
        .Property("position", &Transform::position, &Transform::SetPosition, "Position in the world.")
        .Property("localScale", &Transform::localScale, &Transform::SetLocalScale, "Scale relative to the parent.")
        .Property(
            "childCount", [](Transform& t) { return static_cast<int>(t.gameObject().children().size()); },
            "Number of children.")
        .Method(
            "GetChild",
            [](Transform& t, int index) -> Transform* {
                auto& kids = t.gameObject().children();
                // Indexes start at 0, unlike Lua's own tables: with three children 0, 1 and 2
                // pass, while -1 and 3 raise. The size is cast to int so that both sides of the
                // comparison are signed.
                if (index < 0 || index >= static_cast<int>(kids.size()))
                    throw std::out_of_range("child index " + std::to_string(index) + " out of range");
                return &kids[index]->transform();
            },
            "t:GetChild(index): the child's transform, from 0; raises outside the range.")
        .Method(
            "Find",
            [](Transform& t, const std::string& name) -> Transform* {
                // A missing child is an ordinary result here and gives nil, whereas GetChild
                // raises for a bad index; the null test must come before transform() is called on
                // the child.
                GameObject* child = t.gameObject().FindChild(name);
                return child ? &child->transform() : nullptr;
            },
            "t:Find(name): the direct child with that name's transform, or nil.")
        .Method(
            "SetParent",
            [](Transform& t, Transform* parent) { t.gameObject().SetParent(parent ? &parent->gameObject() : nullptr); },
            "t:SetParent(parent): moves the object under parent (nil: to the root).");
    // Functions that work on one object are Methods or Properties; New, Find, Destroy and the
    // others that need no receiver are Functions, called with a dot. The two destroy calls take a
    // pointer rather than a reference, so that nil can be passed on. An omitted name in New
    // becomes "GameObject".
    lua.Class<GameObject>("GameObject", "A scene object.")
        .Property(
            "name", [](GameObject& g) { return g.name(); }, [](GameObject& g, const std::string& n) { g.SetName(n); },
            "The object's name.")
        .Property("activeSelf", &GameObject::activeSelf, "Its own active flag.")
        .Property("activeInHierarchy", &GameObject::activeInHierarchy, "Whether it and all its parents are active.")
        .Property("layer", &GameObject::layer, &GameObject::SetLayer, "Its layer number.")
        .Property(
            "transform", [](GameObject& g) -> Transform* { return &g.transform(); }, "Its transform.")
        .Method("SetActive", &GameObject::SetActive, "go:SetActive(active): activates or deactivates it.")
        .Method(
            "AddComponent",
            [](GameObject& g, const std::string& typeName) {
                // Only success or failure of Create is used: the new component is not handed back,
                // so go:AddComponent returns nothing to the script. The exception keeps a misspelt
                // type name from passing unnoticed.
                if (!engine::ComponentRegistry::Instance().Create(g, typeName))
                    throw std::invalid_argument("no component type named '" + typeName + "'");
            },
            "go:AddComponent(typeName): adds a component of a registered type (the types object "
            "templates may name, such as \"RestartGame\"); an unknown type is an error.")
        .Function(
            "New", [](std::optional<std::string> name) { return GameObject::Create(name.value_or("GameObject")); },
            "GameObject.New([name]): a new empty object at the scene root.")
        .Function(
            "Find", [](const std::string& name) { return GameObject::Find(name); },
            "GameObject.Find(name): an active object of that name, or nil.")
        .Function(
            "Destroy", [](GameObject* g) { GameObject::Destroy(g); },
            "GameObject.Destroy(go): destroys it at the end of the frame; nil does nothing.")
        .Function(
            "DestroyImmediate", [](GameObject* g) { GameObject::DestroyImmediate(g); },
            "GameObject.DestroyImmediate(go): takes it out of the scene at once.")
        .Function(
            "NameToLayer", [](const std::string& name) { return GameObject::NameToLayer(name); },
            "GameObject.NameToLayer(name): the layer number of a layer name, or -1.");
    // Class describes the type to the script state, while this entry is kept by ScriptObjectTypes,
    // which FacadeFace::GetManager consults. A manager class needs both steps to be usable through
    // the facade.
    ScriptObjectTypes::Register<GameObject>();

    // The clock values have getters only; timeScale alone also has a setter, so a script can slow
    // or speed up scaled time but cannot set the clock itself.
    lua.StaticClass("Time", "The frame clock.")
        .Property("deltaTime", &engine::Time::deltaTime, "Seconds of the last frame, scaled.")
        .Property("unscaledDeltaTime", &engine::Time::unscaledDeltaTime, "Seconds of the last frame, not scaled.")
        .Property("time", &engine::Time::time, "Scaled seconds since the start.")
        .Property("unscaledTime", &engine::Time::unscaledTime, "Seconds since the start, not scaled.")
        .Property("frameCount", &engine::Time::frameCount, "Frames since the start.")
        .Property("realtimeSinceStartup", &engine::Time::realtimeSinceStartup, "Real seconds since the start.")
        .Property("timeScale", &engine::Time::timeScale, &engine::Time::SetTimeScale,
                  "The factor frame times are scaled by.");

    // Application.Quit(code): the program ends after this frame, running the quit step.
    lua.StaticClass("Application", "The program.")
        .Function(
            "Quit", [](std::optional<int> code) { engine::Engine::Instance().Quit(code.value_or(0)); },
            "Application.Quit([code]): the program ends after this frame, running the quit step; code (default "
            "0) is the exit status.");
}

void BindManagers(script::LuaState& lua) {
    // The script's AppFacade is the small FacadeFace, not the C++ facade. Instance makes a fresh,
    // empty one on each read, so a script may keep it: it holds no pointer that a replaced facade
    // could leave stale.
    lua.Class<FacadeFace>("AppFacade", "The application facade: AppFacade.Instance:GetManager(name) finds a manager.")
        .Property(
            "Instance", [] { return FacadeFace{}; }, "The facade.")
        .Method("GetManager", &FacadeFace::GetManager,
                "facade:GetManager(name): the manager of that name (\"ResourceManager\", \"PanelManager\", \"TimeManager\", "
                "...), "
                "or nil, with a warning naming the managers the scripts reach (once per name). ThreadManager is the "
                "host's own (its worker threads run native work) and gives nil.");
    lua.Class<TimerManager>("TimerManager",
                            "Repeating and one-shot timers: AppFacade.Instance:GetManager(\"TimeManager\") (the manager's "
                            "name is TimeManager).")
        .Method(
            "AddTimer",
            [](TimerManager& m, float interval, script::LuaFunctionRef func, std::optional<bool> repeat) {
                // An empty function reference is refused before any timer exists, so the error
                // appears at the faulty AddTimer call and not later when the timer fires. The
                // count leaves out the receiver: interval is #1, func is #2.
                if (!func) throw std::invalid_argument("bad argument #2 (function expected)");
                // func is moved into the wrapper, so the check above has to come first. Leaving
                // out repeat means true: AddTimer(0.5, f) keeps firing, and only an explicit
                // false, as in AddTimer(0.5, f, false), makes it one-shot.
                return m.AddTimer(interval, MakeScriptFunction(std::move(func)), repeat.value_or(true));
            },
            "mgr:AddTimer(interval, func, [repeat]): calls func every interval seconds (once when "
            "repeat is false); returns the timer's id.")
        .Method("RemoveTimer", &TimerManager::RemoveTimer, "mgr:RemoveTimer(id): stops the timer.")
        .Method("RemoveAll", &TimerManager::RemoveAll, "mgr:RemoveAll(): stops every timer.")
        .Property("Count", &TimerManager::Count, "Number of timers.");
    ScriptObjectTypes::Register<TimerManager>();
    // SendConnect takes no arguments: the script first sets SocketAddress and SocketPort in
    // AppConst, then calls it.
    lua.Class<NetworkManager>("NetworkManager",
                              "The game socket: AppFacade.Instance:GetManager(\"NetworkManager\"); events arrive in "
                              "Network.OnSocket.")
        .Method("SendConnect", &NetworkManager::SendConnect,
                "() -> nothing; connects to AppConst.SocketAddress:SocketPort, closing an open connection first; "
                "events follow in Network.OnSocket. Raises on an empty address or a bad port.")
        .Method("SendMessage", &NetworkManager::SendMessage,
                "(bytes) -> nothing; sends one message. Raises when not connected or over MaxMessageSize.")
        .Method("Close", &NetworkManager::Close, "() -> nothing; ends the connection; no event follows.")
        .Field("ConnectTimeout", &NetworkManager::ConnectTimeout, "Seconds for the name lookup and connect together.")
        .Field("MaxMessageSize", &NetworkManager::MaxMessageSize, "Largest message payload in bytes, both ways.");
    ScriptObjectTypes::Register<NetworkManager>();
    // The script name of this class is LuaScriptMgr, although the C++ type is LuaManager. DoFile
    // is the only member bound, and its lambda returns nothing, so a value returned by the script
    // file does not reach the caller.
    lua.Class<LuaManager>("LuaScriptMgr", "The script host: AppFacade.Instance:GetManager(\"LuaScriptMgr\").")
        .Method(
            "DoFile", [](LuaManager& m, const std::string& path) { m.DoFile(path); },
            "mgr:DoFile(path): runs a script file by module path; raises its error.");
    ScriptObjectTypes::Register<LuaManager>();
}

}  // namespace

// Works on the state passed in and must be run for each new one. The DocumentGlobal calls only
// describe globals that the state already has; the StaticClass and Class calls add new names.
void BindFramework(script::LuaState& lua) {
    // The globals every script state has from the script layer itself.
    lua.DocumentGlobal("print",
                       "(...) -> nothing: the values through tostring, joined by tabs, as one line on "
                       "standard output (hidden by --quiet; --log records it)");
    lua.DocumentGlobal("IsNull", "(value) -> boolean: true for nil and for a host object that has been destroyed");
    for (const char* beat : {"UpdateBeat", "LateUpdateBeat", "FixedUpdateBeat"})
        lua.DocumentGlobal(beat,
                           "an event, not a function: :Add(func[, self]), :Remove(func[, self]), :Count(), :Clear(); "
                           "fired once a frame, calling func(self, ...) or func(...) in the order of subscription");
    BindAppConst(lua);
    // Both folders are bound as getters, not as stored strings. Since each ends in "/", scripts
    // append a relative path directly, with no separator of their own.
    lua.StaticClass("Util", "The framework's folders as the scripts see them.")
        .Property("DataPath", &Util::DataPath,
                  "The writable data folder (the extracted and downloaded files; scripts are under "
                  "DataPath..\"lua/\"), ending in \"/\".")
        .Property("ContentPath", &Util::ContentPath,
                  "The package content folder (the files shipped with the game, read-only), ending in \"/\".")
        .Function("ClearMemory", &Util::ClearMemory,
                  "Util.ClearMemory(): frees what nothing holds: unused engine assets and a full script collection.");
    BindEngine(lua);
    BindManagers(lua);
}

}  // namespace brimble
