#include "ui/LuaBehaviourLua.h"

#include <optional>

#include "framework/LuaBridge.h"
#include "platform/engine/GameObject.h"
#include "platform/script/LuaState.h"
#include "ui/LuaBehaviour.h"

namespace brimble {

using engine::AssetBundle;
using engine::GameObject;
using script::LuaFunctionRef;

void BindLuaBehaviour(script::LuaState& lua) {
    lua.Class<LuaBehaviour>("LuaBehaviour")
        // LuaBehaviour.Get(panel): the bridge on the object, or nil.
        .Function("Get", &ComponentOf<LuaBehaviour>)
        // The object that carries the bridge (the panel object).
        .Property("gameObject", [](LuaBehaviour& b) { return b.gameObject(); })
        // The text given to OnInit; the host does not read it.
        .Property("data", [](LuaBehaviour& b) { return b.data; }, [](LuaBehaviour& b, const std::string& d) { b.data = d; })
        // The bundle the panel came from, or nil.
        .Property("bundle", [](LuaBehaviour& b) { return b.bundle; })
        // Whether the bundle is unloaded with the panel.
        .Property("_deleteBundle", [](LuaBehaviour& b) { return b._deleteBundle; },
                  [](LuaBehaviour& b, bool v) { b._deleteBundle = v; })
        // b:OnInit(bundle, deleteBundle, [text]): sets bundle, _deleteBundle and data.
        .Method("OnInit",
                [](LuaBehaviour& b, std::optional<std::shared_ptr<AssetBundle>> bundle, bool deleteBundle,
                   std::optional<std::string> text) {
                    b.OnInit(bundle.value_or(nullptr), deleteBundle, text.value_or(""));
                })
        // b:LoadAsset(name): the object template of the panel's bundle, or nil.
        .Method("LoadAsset", [](LuaBehaviour& b, const std::string& name) { return b.LoadAsset(name); })
        // b:AddClick(go, func): func(panel, go) on every click of go. Nil go or func: nothing;
        // raises when go already has a click function.
        .Method("AddClick", [](LuaBehaviour& b, GameObject* go, LuaFunctionRef func) {
            b.AddClick(go, MakeScriptFunction(std::move(func)));
        })
        // b:RemoveClick(go): releases go's click function.
        .Method("RemoveClick", [](LuaBehaviour& b, GameObject* go) { b.RemoveClick(go); })
        // b:AddPress(go, func): func(panel, go, pressed, isLongPress) when go is pressed
        // (true, false), released (false, false) and held (true, true). Raises like AddClick.
        .Method("AddPress", [](LuaBehaviour& b, GameObject* go, LuaFunctionRef func) {
            b.AddPress(go, MakeScriptFunction(std::move(func)));
        })
        // b:RemovePress(go): releases go's press function.
        .Method("RemovePress", [](LuaBehaviour& b, GameObject* go) { b.RemovePress(go); })
        // b:ClearClick() / b:ClearPress(): release every click / press function.
        .Method("ClearClick", [](LuaBehaviour& b) { b.ClearClick(); })
        .Method("ClearPress", [](LuaBehaviour& b) { b.ClearPress(); });
    ScriptObjectTypes::Register<LuaBehaviour>();
}

}  // namespace brimble
