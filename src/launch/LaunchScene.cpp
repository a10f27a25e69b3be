#include "launch/LaunchScene.h"

#include "framework/Main.h"
#include "launch/MessageHint.h"
#include "launch/StartUp.h"
#include "net/NetworkFetcher.h"
#include "platform/engine/Audio.h"
#include "platform/engine/GameObject.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/skeleton/SkeletonData.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/EventListener.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/TableLayout.h"

namespace brimble {

using engine::GameObject;

std::shared_ptr<const skeleton::SkeletonData> LogoSkeleton() {
    static const auto data = [] {
        auto d = std::make_shared<skeleton::SkeletonData>();
        d->name = "logo";
        d->AddAnimation(skeleton::AnimationData{"Idle", 4.3333f, {}});
        d->AddAnimation(skeleton::AnimationData{"Loading", 1.0f, {}});
        return d;
    }();
    return data;
}

void BuildLaunchScene(const LaunchSceneOptions& options) {
    // The resolver comes first: it must exist before the launch screen asks anything.
    GameObject::Create("NetworkFetcher")->AddComponent<NetworkFetcher>();

    GameObject* host = GameObject::Create("GameManager");
    host->SetActive(false);
    host->AddComponent<Main>();
    host->AddComponent<engine::AudioSource>();  // the music source of SoundManager

    GameObject* root = GameObject::Create("UI Root");
    root->SetLayer(GameObject::NameToLayer("UI"));
    GameObject* screen = GameObject::Create("StartUp", root);
    auto* version = GameObject::Create("VersionLabel", screen)->AddComponent<toolkit::Label>();
    auto* hint = GameObject::Create("HintLabel", screen)->AddComponent<toolkit::Label>();
    auto* logo = GameObject::Create("Logo", screen)->AddComponent<skeleton::SkeletonAnimation>(LogoSkeleton());
    logo->initialAnimation = "Idle";

    GameObject* dialogObject = GameObject::Create("MessageHint", screen);
    dialogObject->SetActive(false);  // the dialog starts hidden
    auto* dialogText = GameObject::Create("HintLabel", dialogObject)->AddComponent<toolkit::Label>();
    GameObject* table = GameObject::Create("ButtonTable", dialogObject);
    auto* layout = table->AddComponent<toolkit::TableLayout>();
    layout->columns = 0;
    auto makeButton = [table](const char* name, toolkit::Label** caption) {
        GameObject* b = GameObject::Create(name, table);
        auto* button = b->AddComponent<toolkit::Button>();
        b->AddComponent<toolkit::EventListener>();
        *caption = GameObject::Create("Label", b)->AddComponent<toolkit::Label>();
        return button;
    };
    toolkit::Label *confirmCaption = nullptr, *uploadCaption = nullptr;
    auto* confirm = makeButton("ButtonConfirm", &confirmCaption);
    auto* upload = makeButton("ButtonUpload", &uploadCaption);

    // Fields are filled before the dialog's object first becomes active.
    auto* dialog = dialogObject->AddComponent<MessageHint>();
    dialog->ButtonConfirm = confirm;
    dialog->ButtonUpload = upload;
    dialog->HintLabel = dialogText;
    dialog->ButtonTable = layout;
    dialog->ConfirmLabel = confirmCaption;
    dialog->UploadLabel = uploadCaption;

    // The launch screen registers on the bus when it is created, so its fields are set on an
    // inactive object first.
    screen->SetActive(false);
    auto* startUp = screen->AddComponent<StartUp>();
    startUp->GameManager = host;
    startUp->HintBox = dialog;
    startUp->LogoAnimation = logo;
    startUp->VersionLabel = version;
    startUp->HintLabel = hint;
    screen->SetActive(true);

    if (options.withTerminal) {
        auto* view = GameObject::Create("Terminal", root)->AddComponent<TerminalView>(options.terminal);
        view->WatchLabel("version", version);
        view->WatchLabel("hint", hint);
        view->WatchAnimation("loading", logo);
        view->WatchDialog(dialog);
    }
}

}  // namespace brimble
