#include "ui/LuaBehaviour.h"

#include <stdexcept>

#include "framework/NotiConst.h"
#include "framework/Util.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/toolkit/EventListener.h"
#include "platform/toolkit/PointerTargets.h"
#include "resources/ResourceManager.h"

namespace brimble {

using engine::GameObject;

namespace {

bool Missing(const GameObject* go) { return !go || go->destroyed(); }

ScriptValue Obj(GameObject* go) { return ScriptValue(static_cast<engine::Object*>(go)); }

// The record a registration installs on the object's listener. It holds the function (shared
// with the table, which releases it), the object and the owning bridge; an event after the
// function was released, or after the bridge went, calls nothing.
struct Handler {
    ScriptFunction function;
    engine::WeakRef<GameObject> object;
    engine::WeakRef<LuaBehaviour> owner;

    // The function and the panel object when a call may go out; false otherwise.
    bool Ready(GameObject*& panel) const {
        LuaBehaviour* bridge = owner.Get();
        if (!function || function->Released() || !bridge || !object.Get()) return false;
        panel = bridge->gameObject();
        return panel != nullptr;
    }
    void Click() const {
        GameObject* panel = nullptr;
        if (Ready(panel)) Call(panel, "click", {Obj(panel), Obj(object.Get())});
    }
    void Press(bool pressed) const {
        GameObject* panel = nullptr;
        if (Ready(panel)) Call(panel, "press", {Obj(panel), Obj(object.Get()), pressed, false});
    }
    void LongPress() const {
        GameObject* panel = nullptr;
        if (Ready(panel)) Call(panel, "long press", {Obj(panel), Obj(object.Get()), true, true});
    }
    // The error itself is logged where the call failed; the handler's object and panel are
    // told beside it, since the traceback names only the script's lines.
    void Call(GameObject* panel, const char* what, const ScriptArgs& args) const {
        const std::string objectPath = toolkit::PointerTargets::PathOf(object.Get());
        const std::string panelName = panel->name();
        if (!ScriptCall::Stored(function, what, args))
            engine::Log::Error(std::string("the ") + what + " handler of " + objectPath + " (panel " + panelName +
                               ") failed: " + ScriptCall::LastError());
    }
};

}  // namespace

void LuaBehaviour::OnInit(std::shared_ptr<engine::AssetBundle> b, bool deleteBundle, std::string text) {
    bundle = std::move(b);
    _deleteBundle = deleteBundle;
    data = std::move(text);
}

std::shared_ptr<engine::ObjectTemplate> LuaBehaviour::LoadAsset(const std::string& name) {
    if (!bundle || !bundle->loaded()) return nullptr;
    return bundle->LoadAsset<engine::ObjectTemplate>(name);
}

// True tells the caller to install its handler. A duplicate throws before the table changes and
// before the caller touches the listener, so the earlier registration keeps working.
bool LuaBehaviour::Register(Table& table, GameObject* go, const ScriptFunction& luafunc, const char* what) {
    if (Missing(go) || !luafunc || luafunc->Released()) return false;
    if (table.count(go->InstanceId()))
        throw std::invalid_argument("the object '" + go->name() + "' already has a " + what + " function");
    table.emplace(go->InstanceId(), Registration{engine::WeakRef<GameObject>(go), luafunc});
    return true;
}

void LuaBehaviour::AddClick(GameObject* go, ScriptFunction luafunc) {
    if (!Register(buttons, go, luafunc, "click")) return;
    auto handler =
        std::make_shared<Handler>(Handler{luafunc, engine::WeakRef<GameObject>(go), engine::WeakRef<LuaBehaviour>(this)});
    if (auto* listener = toolkit::EventListener::Get(go)) listener->onClick = [handler](GameObject*) { handler->Click(); };
}

void LuaBehaviour::AddPress(GameObject* go, ScriptFunction luafunc) {
    if (!Register(press_buttons, go, luafunc, "press")) return;
    auto handler =
        std::make_shared<Handler>(Handler{luafunc, engine::WeakRef<GameObject>(go), engine::WeakRef<LuaBehaviour>(this)});
    if (auto* listener = toolkit::EventListener::Get(go))
        listener->onPress = [handler](GameObject*, bool pressed) { handler->Press(pressed); };
    if (auto* listener = toolkit::EventListener::Get(go))
        listener->onLongPress = [handler](GameObject*) { handler->LongPress(); };
}

void LuaBehaviour::Remove(Table& table, GameObject* go) {
    // A destroyed object is ignored here, so its entry stays in the table until Clear releases it.
    if (Missing(go)) return;
    auto it = table.find(go->InstanceId());
    if (it == table.end()) return;
    // The function is moved out before the erase, which would otherwise drop the table's hold on
    // it before Release could be called.
    ScriptFunction function = std::move(it->second.function);
    table.erase(it);
    if (function) function->Release();
}

void LuaBehaviour::RemoveClick(GameObject* go) { Remove(buttons, go); }
void LuaBehaviour::RemovePress(GameObject* go) { Remove(press_buttons, go); }

void LuaBehaviour::Clear(Table& table) {
    // Emptying the table alone would not be enough: handlers hold the functions too, and would go
    // on calling them until each is released.
    for (auto& [id, registration] : table)
        if (registration.function) registration.function->Release();
    table.clear();
}

void LuaBehaviour::ClearClick() { Clear(buttons); }
void LuaBehaviour::ClearPress() { Clear(press_buttons); }

void LuaBehaviour::OnDestroy() {
    // Copied up front for both log lines; without an object the name is empty and the last line
    // reads "~ was destroy!".
    const std::string name = gameObject() ? gameObject()->name() : std::string();
    if (_deleteBundle && bundle && bundle->loaded()) {
        engine::Log::Info(name + " delete bundle...");
        // The member is emptied before the unload starts, so nothing reaches the bundle through
        // this component meanwhile, while the local pointer keeps it alive until the call returns.
        auto keep = std::move(bundle);
        bundle = nullptr;
        // Without a resource manager (the manager host is gone) the bundle is unloaded here,
        // so it never outlives its panel.
        if (auto* resources = ResManager<ResourceManager>())
            resources->UnloadBundle(keep);
        else
            keep->Unload(true);
    }
    ClearClick();
    ClearPress();
    Util::ClearMemory();
    engine::Log::Info("~" + name + " was destroy!");
}

}  // namespace brimble
