#include "framework/FrameworkLua.h"

#include <optional>

#include "framework/AppConst.h"
#include "framework/Facade.h"
#include "framework/LuaBridge.h"
#include "framework/LuaManager.h"
#include "framework/NetworkManager.h"
#include "framework/TimerManager.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Time.h"
#include "platform/script/LuaState.h"

namespace brimble {
namespace {

using engine::GameObject;
using engine::Transform;
using engine::Vector3;

// The facade as the scripts see it: AppFacade.Instance:GetManager(name).
struct FacadeFace {
    script::HostObject GetManager(const std::string& name) const {
        return script::HostObject{AppFacade::Instance().GetManagerObject(name)};
    }
};

void BindAppConst(script::LuaState& lua) {
    static const bool luaByteMode = AppConst::LuaByteMode, luaBundleMode = AppConst::LuaBundleMode;
    static const int gameFrameRate = AppConst::GameFrameRate, timerInterval = AppConst::TimerInterval;
    static const std::string appName = AppConst::AppName, luaTempDir = AppConst::LuaTempDir,
                             extName = AppConst::ExtName, appPrefix = AppConst::AppPrefix, webUrl = AppConst::WebUrl;
    lua.StaticClass("AppConst")
        .Field("DebugMode", &AppConst::DebugMode)
        .Field("UpdateMode", &AppConst::UpdateMode)
        .Field("EnableLog", &AppConst::EnableLog)
        .Field("LuaByteMode", &luaByteMode)
        .Field("LuaBundleMode", &luaBundleMode)
        .Field("GameFrameRate", &gameFrameRate)
        .Field("AppName", &appName)
        .Field("LuaTempDir", &luaTempDir)
        .Field("ExtName", &extName)
        .Field("LAUNCH_FILE_NAME", &AppConst::LAUNCH_FILE_NAME)
        .Field("GAME_FILE_NAME", &AppConst::GAME_FILE_NAME)
        .Field("TimerInterval", &timerInterval)
        .Field("AppPrefix", &appPrefix)
        .Field("UserId", &AppConst::UserId)
        .Field("SocketPort", &AppConst::SocketPort)
        .Field("SocketAddress", &AppConst::SocketAddress)
        .Field("WebUrl", &webUrl)
        .Property("FrameworkRoot", &AppConst::FrameworkRoot);
}

void BindEngine(script::LuaState& lua) {
    lua.Class<Vector3>("Vector3")
        .Field("x", &Vector3::x)
        .Field("y", &Vector3::y)
        .Field("z", &Vector3::z)
        .Constructor([](std::optional<float> x, std::optional<float> y, std::optional<float> z) {
            return Vector3{x.value_or(0), y.value_or(0), z.value_or(0)};
        });
    lua.Class<Transform>("Transform")
        .Property("gameObject", [](Transform& t) -> GameObject* { return &t.gameObject(); })
        .Property("parent", [](Transform& t) { return t.parent(); })
        .Property("localPosition", &Transform::localPosition, &Transform::SetLocalPosition)
        .Property("position", &Transform::position, &Transform::SetPosition)
        .Property("localScale", &Transform::localScale, &Transform::SetLocalScale)
        .Property("childCount", [](Transform& t) { return static_cast<int>(t.gameObject().children().size()); })
        .Method("GetChild", [](Transform& t, int index) -> Transform* {
            auto& kids = t.gameObject().children();
            if (index < 0 || index >= static_cast<int>(kids.size()))
                throw std::out_of_range("child index " + std::to_string(index) + " out of range");
            return &kids[index]->transform();
        })
        .Method("Find", [](Transform& t, const std::string& name) -> Transform* {
            GameObject* child = t.gameObject().FindChild(name);
            return child ? &child->transform() : nullptr;
        })
        .Method("SetParent", [](Transform& t, Transform* parent) {
            t.gameObject().SetParent(parent ? &parent->gameObject() : nullptr);
        });
    lua.Class<GameObject>("GameObject")
        .Property("name", [](GameObject& g) { return g.name(); }, [](GameObject& g, const std::string& n) { g.SetName(n); })
        .Property("activeSelf", &GameObject::activeSelf)
        .Property("activeInHierarchy", &GameObject::activeInHierarchy)
        .Property("layer", &GameObject::layer, &GameObject::SetLayer)
        .Property("transform", [](GameObject& g) -> Transform* { return &g.transform(); })
        .Method("SetActive", &GameObject::SetActive)
        // go:AddComponent(typeName): adds a component of a registered type (the types object
        // templates may name, such as "RestartGame"); an unknown type is an error.
        .Method("AddComponent",
                [](GameObject& g, const std::string& typeName) {
                    if (!engine::ComponentRegistry::Instance().Create(g, typeName))
                        throw std::invalid_argument("no component type named '" + typeName + "'");
                })
        .Function("New", [](std::optional<std::string> name) { return GameObject::Create(name.value_or("GameObject")); })
        .Function("Find", [](const std::string& name) { return GameObject::Find(name); })
        .Function("Destroy", [](GameObject* g) { GameObject::Destroy(g); })
        .Function("DestroyImmediate", [](GameObject* g) { GameObject::DestroyImmediate(g); })
        .Function("NameToLayer", [](const std::string& name) { return GameObject::NameToLayer(name); });
    ScriptObjectTypes::Register<GameObject>();

    lua.StaticClass("Time")
        .Property("deltaTime", &engine::Time::deltaTime)
        .Property("unscaledDeltaTime", &engine::Time::unscaledDeltaTime)
        .Property("time", &engine::Time::time)
        .Property("unscaledTime", &engine::Time::unscaledTime)
        .Property("frameCount", &engine::Time::frameCount)
        .Property("realtimeSinceStartup", &engine::Time::realtimeSinceStartup)
        .Property("timeScale", &engine::Time::timeScale, &engine::Time::SetTimeScale);

    // Application.Quit(code): the program ends after this frame, running the quit step.
    lua.StaticClass("Application").Function("Quit", [](std::optional<int> code) {
        engine::Engine::Instance().Quit(code.value_or(0));
    });
}

void BindManagers(script::LuaState& lua) {
    lua.Class<FacadeFace>("AppFacade")
        .Property("Instance", [] { return FacadeFace{}; })
        .Method("GetManager", &FacadeFace::GetManager);
    lua.Class<TimerManager>("TimerManager")
        .Method("AddTimer",
                [](TimerManager& m, float interval, script::LuaFunctionRef func, std::optional<bool> repeat) {
                    if (!func) throw std::invalid_argument("bad argument #2 (function expected)");
                    return m.AddTimer(interval, MakeScriptFunction(std::move(func)), repeat.value_or(true));
                })
        .Method("RemoveTimer", &TimerManager::RemoveTimer)
        .Method("RemoveAll", &TimerManager::RemoveAll)
        .Property("Count", &TimerManager::Count);
    ScriptObjectTypes::Register<TimerManager>();
    lua.Class<NetworkManager>("NetworkManager")
        // () -> nothing; connects to AppConst.SocketAddress:SocketPort, closing an open
        // connection first; events follow in Network.OnSocket. Raises on an empty address or a bad port.
        .Method("SendConnect", &NetworkManager::SendConnect)
        // (bytes) -> nothing; sends one message. Raises when not connected or over MaxMessageSize.
        .Method("SendMessage", &NetworkManager::SendMessage)
        // () -> nothing; ends the connection; no event follows.
        .Method("Close", &NetworkManager::Close)
        // Seconds for the name lookup and connect together.
        .Field("ConnectTimeout", &NetworkManager::ConnectTimeout)
        // Largest message payload in bytes, both ways.
        .Field("MaxMessageSize", &NetworkManager::MaxMessageSize);
    ScriptObjectTypes::Register<NetworkManager>();
    lua.Class<LuaManager>("LuaScriptMgr")
        .Method("DoFile", [](LuaManager& m, const std::string& path) { m.DoFile(path); });
    ScriptObjectTypes::Register<LuaManager>();
}

}  // namespace

void BindFramework(script::LuaState& lua) {
    BindAppConst(lua);
    BindEngine(lua);
    BindManagers(lua);
}

}  // namespace brimble
