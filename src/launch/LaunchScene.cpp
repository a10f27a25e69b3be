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
#include "platform/toolkit/UIRoot.h"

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

    // The screen is laid out in design units around the root's centre (a window draws it
    // there; the terminal shows the same labels as text).
    GameObject* root = GameObject::Create("UI Root");
    root->SetLayer(GameObject::NameToLayer("UI"));
    auto* uiRoot = root->AddComponent<toolkit::UIRoot>();
    uiRoot->manualWidth = options.designWidth;
    uiRoot->manualHeight = options.designHeight;
    uiRoot->fitWidth = true;
    uiRoot->fitHeight = true;
    const float halfW = static_cast<float>(options.designWidth) * 0.5f;
    const float halfH = static_cast<float>(options.designHeight) * 0.5f;
    auto place = [](GameObject* o, float x, float y) { o->transform().SetLocalPosition({x, y, 0}); };

    GameObject* screen = GameObject::Create("StartUp", root);
    GameObject* versionObject = GameObject::Create("VersionLabel", screen);
    auto* version = versionObject->AddComponent<toolkit::Label>();
    version->SetOverflow(toolkit::Overflow::ResizeFreely);
    version->SetPivot(toolkit::Pivot::BottomRight);
    version->SetFontSize(18);
    place(versionObject, halfW - 16, -halfH + 12);
    GameObject* hintObject = GameObject::Create("HintLabel", screen);
    auto* hint = hintObject->AddComponent<toolkit::Label>();
    hint->SetWidth(static_cast<int>(options.designWidth * 0.8f));
    hint->SetOverflow(toolkit::Overflow::ResizeHeight);
    place(hintObject, 0, -halfH * 0.62f);
    // A component awakes as it is added to an active object, and the logo's Awake starts its
    // initial animation: the object stays inactive until the field is set, so "Idle" plays.
    GameObject* logoObject = GameObject::Create("Logo", screen);
    logoObject->SetActive(false);
    auto* logo = logoObject->AddComponent<skeleton::SkeletonAnimation>(LogoSkeleton());
    logo->initialAnimation = "Idle";
    logoObject->SetActive(true);
    place(logoObject, 0, halfH * 0.45f);

    GameObject* dialogObject = GameObject::Create("MessageHint", screen);
    dialogObject->SetActive(false);  // the dialog starts hidden
    place(dialogObject, 0, -halfH * 0.1f);
    GameObject* dialogTextObject = GameObject::Create("HintLabel", dialogObject);
    auto* dialogText = dialogTextObject->AddComponent<toolkit::Label>();
    dialogText->SetWidth(static_cast<int>(options.designWidth * 0.6f));
    dialogText->SetOverflow(toolkit::Overflow::ResizeHeight);
    dialogText->SetFontSize(24);
    dialogText->SetPivot(toolkit::Pivot::Bottom);
    place(dialogTextObject, 0, 20);
    // The detail: under the buttons, smaller, wrapped over as many lines as it needs, so a
    // long cause stays readable rather than shrunk onto one line.
    GameObject* detailObject = GameObject::Create("DetailLabel", dialogObject);
    auto* detailText = detailObject->AddComponent<toolkit::Label>();
    detailText->SetWidth(static_cast<int>(options.designWidth * 0.8f));
    detailText->SetOverflow(toolkit::Overflow::ResizeHeight);
    detailText->SetFontSize(16);
    detailText->SetPivot(toolkit::Pivot::Top);
    place(detailObject, 0, -72);
    detailObject->SetActive(false);
    GameObject* table = GameObject::Create("ButtonTable", dialogObject);
    auto* layout = table->AddComponent<toolkit::TableLayout>();
    layout->columns = 0;
    layout->pivot = toolkit::Pivot::Top;
    layout->padding = {56, 0};
    place(table, 0, -20);
    auto makeButton = [table](const char* name, toolkit::Label** caption) {
        GameObject* b = GameObject::Create(name, table);
        auto* button = b->AddComponent<toolkit::Button>();
        b->AddComponent<toolkit::EventListener>();
        // The caption sits on the button's own object, so a click on the text is a click on
        // the button.
        *caption = b->AddComponent<toolkit::Label>();
        (*caption)->SetOverflow(toolkit::Overflow::ResizeFreely);
        (*caption)->SetFontSize(24);
        (*caption)->SetPivot(toolkit::Pivot::TopLeft);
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
    dialog->DetailLabel = detailText;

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
        view->WatchAnimation("logo", logo);  // "Idle" while the logo plays, then "Loading"
        view->WatchDialog(dialog);
    }
}

}  // namespace brimble
