#include "resources/PanelManagerLua.h"

#include <optional>

#include "framework/LuaBridge.h"
#include "platform/engine/GameObject.h"
#include "platform/script/LuaState.h"
#include "resources/PanelManager.h"

namespace brimble {

using engine::GameObject;
using script::LuaFunctionRef;

namespace {

// The script function as a creation callback; the reference belongs to this one creation and
// is released once used, or when the creation ends without calling it.
PanelManager::PanelCallback Callback(std::optional<LuaFunctionRef> func) {
    if (!func || !*func) return {};
    return [f = std::move(*func)](const std::string& controller, GameObject* panel) mutable {
        LuaFunctionRef call = std::move(f);
        if (call.IsValid()) call.Call(controller, panel);
        call.Release();
    };
}

}  // namespace

void BindPanelManager(script::LuaState& lua) {
    using Func = std::optional<LuaFunctionRef>;
    lua.Class<PanelManager>("PanelManager")
        // mgr:CreatePanel(name, modifyFit, fitWidth, fitHeight, [func]) and
        // mgr:CreatePanel(bundleName, panelName, modifyFit, fitWidth, fitHeight, [func]):
        // copies the template panelName.."Panel" of the bundle into the scene and, two frame
        // ends later, calls func(panelName.."Ctrl", panel). Not called when the load fails.
        .Method("CreatePanel",
                script::Overload(
                    [](PanelManager& m, const std::string& bundle, const std::string& panel, bool modifyFit,
                       bool fitWidth, bool fitHeight, Func func) {
                        m.CreatePanel(bundle, panel, modifyFit, fitWidth, fitHeight, Callback(std::move(func)));
                    },
                    [](PanelManager& m, const std::string& name, bool modifyFit, bool fitWidth, bool fitHeight,
                       Func func) { m.CreatePanel(name, modifyFit, fitWidth, fitHeight, Callback(std::move(func))); }))
        // mgr:CreatePanelAsync(...): the same with the template loaded asynchronously.
        .Method("CreatePanelAsync",
                script::Overload(
                    [](PanelManager& m, const std::string& bundle, const std::string& panel, bool modifyFit,
                       bool fitWidth, bool fitHeight, Func func) {
                        m.CreatePanelAsync(bundle, panel, modifyFit, fitWidth, fitHeight, Callback(std::move(func)));
                    },
                    [](PanelManager& m, const std::string& name, bool modifyFit, bool fitWidth, bool fitHeight,
                       Func func) {
                        m.CreatePanelAsync(name, modifyFit, fitWidth, fitHeight, Callback(std::move(func)));
                    }));
    ScriptObjectTypes::Register<PanelManager>();
}

}  // namespace brimble
