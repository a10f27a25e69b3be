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
    lua.Class<LuaBehaviour>("LuaBehaviour",
                            "The script behaviour bridge on every panel: routes clicks and presses on its objects to script "
                            "functions.")
        .Function("Get", &ComponentOf<LuaBehaviour>, "LuaBehaviour.Get(panel): the bridge on the object, or nil.")
        .Property(
            "gameObject", [](LuaBehaviour& b) { return b.gameObject(); },
            "The object that carries the bridge (the panel object).")
        .Property(
            "data", [](LuaBehaviour& b) { return b.data; }, [](LuaBehaviour& b, const std::string& d) { b.data = d; },
            "The text given to OnInit; the host does not read it.")
        .Property(
            "bundle", [](LuaBehaviour& b) { return b.bundle; }, "The bundle the panel came from, or nil.")
        .Property(
            "_deleteBundle", [](LuaBehaviour& b) { return b._deleteBundle; },
            [](LuaBehaviour& b, bool v) { b._deleteBundle = v; }, "Whether the bundle is unloaded with the panel.")
        .Method(
            "OnInit",
            [](LuaBehaviour& b, std::optional<std::shared_ptr<AssetBundle>> bundle, bool deleteBundle,
               std::optional<std::string> text) { b.OnInit(bundle.value_or(nullptr), deleteBundle, text.value_or("")); },
            "b:OnInit(bundle, deleteBundle, [text]): sets bundle, _deleteBundle and data.")
        .Method(
            "LoadAsset", [](LuaBehaviour& b, const std::string& name) { return b.LoadAsset(name); },
            "b:LoadAsset(name): the object template of the panel's bundle, or nil.")
        .Method(
            "AddClick",
            [](LuaBehaviour& b, GameObject* go, LuaFunctionRef func) {
                b.AddClick(go, MakeScriptFunction(std::move(func)));
            },
            "b:AddClick(go, func): func(panel, go) on every click of go. Nil go or func: nothing; raises "
            "when go already has a click function.")
        .Method(
            "RemoveClick", [](LuaBehaviour& b, GameObject* go) { b.RemoveClick(go); },
            "b:RemoveClick(go): releases go's click function.")
        .Method(
            "AddPress",
            [](LuaBehaviour& b, GameObject* go, LuaFunctionRef func) {
                b.AddPress(go, MakeScriptFunction(std::move(func)));
            },
            "b:AddPress(go, func): func(panel, go, pressed, isLongPress) when go is pressed (true, false), "
            "released (false, false) and held (true, true). Raises like AddClick.")
        .Method(
            "RemovePress", [](LuaBehaviour& b, GameObject* go) { b.RemovePress(go); },
            "b:RemovePress(go): releases go's press function.")
        .Method(
            "ClearClick", [](LuaBehaviour& b) { b.ClearClick(); }, "b:ClearClick(): releases every click function.")
        .Method(
            "ClearPress", [](LuaBehaviour& b) { b.ClearPress(); }, "b:ClearPress(): releases every press function.");
    ScriptObjectTypes::Register<LuaBehaviour>();
}

}  // namespace brimble
