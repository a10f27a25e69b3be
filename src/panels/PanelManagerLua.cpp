#include "panels/PanelManagerLua.h"

#include <optional>

#include "framework/LuaBridge.h"
#include "panels/PanelManager.h"
#include "platform/engine/GameObject.h"
#include "platform/script/LuaState.h"

namespace brimble {

using engine::GameObject;
using script::LuaFunctionRef;

namespace {

// The script function as a creation callback; the reference belongs to this one creation and
// is released once used, or when the creation ends without calling it.
PanelManager::PanelCallback Callback(std::optional<LuaFunctionRef> func) {
    if (!func) return {};
    return ScriptCallback<PanelManager::PanelCallback>(std::move(*func), "panel callback", CallbackUse::Once);
}

using Func = std::optional<LuaFunctionRef>;

// The two forms of one creation operation, loading at once or on a later frame.
auto Creation(bool async) {
    return script::Overload(
        [async](PanelManager& m, const std::string& bundle, const std::string& panel, bool modifyFit, bool fitWidth,
                bool fitHeight, Func func) {
            if (async)
                m.CreatePanelAsync(bundle, panel, modifyFit, fitWidth, fitHeight, Callback(std::move(func)));
            else
                m.CreatePanel(bundle, panel, modifyFit, fitWidth, fitHeight, Callback(std::move(func)));
        },
        [async](PanelManager& m, const std::string& name, bool modifyFit, bool fitWidth, bool fitHeight, Func func) {
            if (async)
                m.CreatePanelAsync(name, modifyFit, fitWidth, fitHeight, Callback(std::move(func)));
            else
                m.CreatePanel(name, modifyFit, fitWidth, fitHeight, Callback(std::move(func)));
        });
}

}  // namespace

void BindPanelManager(script::LuaState& lua) {
    lua.Class<PanelManager>("PanelManager",
                            "Creates UI panels from bundles: AppFacade.Instance:GetManager(\"PanelManager\").")
        .Method("CreatePanel", Creation(false),
                "mgr:CreatePanel(name, modifyFit, fitWidth, fitHeight, [func]) and mgr:CreatePanel(bundleName, "
                "panelName, modifyFit, fitWidth, fitHeight, [func]): copies the template panelName..\"Panel\" of "
                "the bundle into the scene and, two frame ends later, calls func(panelName..\"Ctrl\", panel). "
                "Not called when the load fails.")
        .Method("CreatePanelAsync", Creation(true),
                "mgr:CreatePanelAsync(...): the same with the template loaded asynchronously.");
    ScriptObjectTypes::Register<PanelManager>();
}

}  // namespace brimble
