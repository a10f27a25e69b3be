#include "panels/PanelManager.h"

#include "platform/engine/AssetBundle.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/toolkit/UIRoot.h"
#include "resources/ResourceManager.h"
#include "ui/LuaBehaviour.h"

namespace brimble {

using engine::GameObject;

void PanelManager::CreatePanel(const std::string& name, bool modifyFit, bool fitWidth, bool fitHeight, PanelCallback func) {
    CreatePanel(name, name, modifyFit, fitWidth, fitHeight, std::move(func));
}

void PanelManager::CreatePanel(const std::string& bundleName, const std::string& panelName, bool modifyFit, bool fitWidth,
                               bool fitHeight, PanelCallback func) {
    StartCoroutine(StartCreatePanel(bundleName, panelName, false, modifyFit, fitWidth, fitHeight, std::move(func)));
}

void PanelManager::CreatePanelAsync(const std::string& name, bool modifyFit, bool fitWidth, bool fitHeight,
                                    PanelCallback func) {
    CreatePanelAsync(name, name, modifyFit, fitWidth, fitHeight, std::move(func));
}

void PanelManager::CreatePanelAsync(const std::string& bundleName, const std::string& panelName, bool modifyFit,
                                    bool fitWidth, bool fitHeight, PanelCallback func) {
    StartCoroutine(StartCreatePanel(bundleName, panelName, true, modifyFit, fitWidth, fitHeight, std::move(func)));
}

engine::Routine PanelManager::StartCreatePanel(std::string bundleName, std::string panelName, bool async, bool modifyFit,
                                               bool fitWidth, bool fitHeight, PanelCallback func) {
    const bool ownBundle = bundleName == panelName;
    auto* resources = ResManager<ResourceManager>();
    std::shared_ptr<engine::AssetBundle> bundle = resources ? resources->LoadBundle(bundleName) : nullptr;
    const std::string controllerName = panelName + "Ctrl";
    const std::string assetName = panelName + "Panel";

    std::shared_ptr<engine::ObjectTemplate> tmpl;
    if (async) {
        if (bundle) {
            auto request = bundle->LoadAssetAsync(assetName, engine::AssetKind::Template);
            co_await *request;
            tmpl = std::dynamic_pointer_cast<engine::ObjectTemplate>(request->asset());
        }
    } else if (bundle) {
        tmpl = bundle->LoadAsset<engine::ObjectTemplate>(assetName);
    }
    co_await engine::EndOfFrame{};

    GameObject* copy = tmpl && !tmpl->destroyed() ? tmpl->Instantiate(nullptr) : nullptr;
    if (!copy) {
        engine::Log::Info("Failed to load panel - " + assetName);
        co_return;
    }
    copy->SetName(assetName);
    copy->SetLayer(GameObject::NameToLayer("Default"));
    copy->transform().SetLocalScale(engine::Vector3::one());
    copy->transform().SetLocalPosition(engine::Vector3{});
    if (auto* root = copy->GetComponent<toolkit::UIRoot>(); root && modifyFit) {
        root->fitWidth = fitWidth;
        root->fitHeight = fitHeight;
        root->UpdateScale(true);
    }
    engine::WeakRef<GameObject> panel(copy);
    co_await engine::EndOfFrame{};

    copy = panel.Get();
    if (!copy) co_return;  // the scripts destroyed it already
    auto* behaviour = copy->AddComponent<LuaBehaviour>();
    behaviour->data.clear();
    behaviour->bundle = bundle;
    behaviour->_deleteBundle = ownBundle;
    if (func) func(controllerName, copy);
}

}  // namespace brimble
