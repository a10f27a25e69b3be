#pragma once
// LuaBehaviour: a panel's bridge to the scripts. The panel manager puts one on every panel
// it creates; it keeps the bundle the panel came from, lets the panel's script load more
// templates from it, routes clicks, presses and long presses on the panel's objects to the
// script functions registered for them, and releases all of that when the panel goes.
//
// It calls no script function by name and does nothing per frame: scripts are reached only
// through the registered functions. Deliveries, in argument order:
//   click                 (panel object, registered object)
//   press began / ended   (panel object, registered object, true / false, false)
//   long press            (panel object, registered object, true, true)
// The panel object is this component's object at the moment of the event. Errors raised by a
// function are not caught here; the pointer that dispatches the event logs them.
//
// A registration installs a handler on the object's event listener, replacing whatever
// handler that slot held. Removing or clearing a registration releases its function but
// leaves the handler on the listener: a later event on that object then calls nothing (the
// handler sees its function released and returns). A new registration installs a new handler.
//
// Destruction: when _deleteBundle is set and the bundle is still loaded, the line
// "<object name> delete bundle..." is logged and the resource manager unloads the bundle with
// everything loaded from it; then both tables are cleared (every function released), memory
// is freed (Util::ClearMemory), and "~<object name> was destroy!" is logged.
// Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/Base.h"
#include "framework/ScriptHost.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Object.h"

namespace brimble::engine {
class GameObject;
class ObjectTemplate;
}  // namespace brimble::engine

namespace brimble {

class LuaBehaviour : public Base {
public:
    // One registration: the object (by identity) and the function the table owns.
    struct Registration {
        engine::WeakRef<engine::GameObject> object;
        ScriptFunction function;
    };
    // Keyed by the object's instance id, which is never reused.
    using Table = std::map<std::uint64_t, Registration>;

    std::string data;
    std::shared_ptr<engine::AssetBundle> bundle;
    Table buttons;
    Table press_buttons;
    bool _deleteBundle = true;

    // Sets bundle, _deleteBundle and data.
    void OnInit(std::shared_ptr<engine::AssetBundle> bundle, bool deleteBundle, std::string text);
    // The template `name` of the bundle; null without a loaded bundle or such a template.
    std::shared_ptr<engine::ObjectTemplate> LoadAsset(const std::string& name);

    // Registers `luafunc` for clicks on `go`. A missing object or function changes nothing;
    // an object that is already registered throws std::invalid_argument (nothing changes).
    void AddClick(engine::GameObject* go, ScriptFunction luafunc);
    void RemoveClick(engine::GameObject* go);
    // The same for presses, releases and long presses.
    void AddPress(engine::GameObject* go, ScriptFunction luafunc);
    void RemovePress(engine::GameObject* go);
    // Release every function of the table, in table order, and empty it.
    void ClearClick();
    void ClearPress();

protected:
    void OnDestroy() override;

private:
    bool Register(Table& table, engine::GameObject* go, const ScriptFunction& luafunc, const char* what);
    static void Remove(Table& table, engine::GameObject* go);
    static void Clear(Table& table);
};

}  // namespace brimble
