/*
 * Fits a UI root to the screen: it derives a scale from the screen and design sizes, centres the
 * root and then has the anchors below it placed again. UpdateScale records the screen size it
 * used, and Update compares against that record to notice a resize. Changed fit flags or design
 * sizes are not noticed that way and need a call to UpdateScale.
 */
#include "platform/toolkit/UIRoot.h"

#include <algorithm>
#include <vector>

#include "platform/engine/GameObject.h"
#include "platform/toolkit/Anchor.h"
#include "platform/toolkit/Screen.h"

namespace brimble::toolkit {

namespace {

// Anchors on the object and below it, inactive ones too (they are placed when shown).
void CollectAnchors(engine::GameObject& object, std::vector<engine::WeakRef<Anchor>>& out) {
    for (Anchor* a : object.GetComponents<Anchor>()) out.emplace_back(a);
    for (engine::GameObject* child : object.children()) CollectAnchors(*child, out);
}

}  // namespace

float UIRoot::scaleFactor() const {
    // The floors of 1 keep the scale finite and above zero when a size is 0, which visibleSize
    // relies on when it divides by it.
    const float sw = static_cast<float>(std::max(Screen::width, 1));
    const float sh = static_cast<float>(std::max(Screen::height, 1));
    const float byWidth = sw / static_cast<float>(std::max(manualWidth, 1));
    const float byHeight = sh / static_cast<float>(std::max(manualHeight, 1));
    // A 1600 x 720 screen with a 1280 x 720 design gives 1.25 and 1; the smaller one keeps the
    // full width and height visible.
    if (fitWidth && fitHeight) return std::min(byWidth, byHeight);
    if (fitWidth) return byWidth;
    if (fitHeight) return byHeight;
    return 1.0f;
}

engine::Vector2 UIRoot::visibleSize() const {
    const float s = scaleFactor();
    return {static_cast<float>(Screen::width) / s, static_cast<float>(Screen::height) / s};
}

void UIRoot::UpdateScale(bool updateAnchors) {
    m_screenWidth = Screen::width;
    m_screenHeight = Screen::height;
    const float s = scaleFactor();
    engine::Transform& t = transform();
    // The transform is set before the anchors run, so they are placed under the new scale.
    t.SetLocalScale({s, s, 1});
    t.SetPosition({static_cast<float>(Screen::width) * 0.5f, static_cast<float>(Screen::height) * 0.5f, 0});
    if (!updateAnchors) return;
    std::vector<engine::WeakRef<Anchor>> anchors;
    CollectAnchors(*gameObject(), anchors);
    // An anchor destroyed while earlier ones were being updated comes back null and is skipped.
    for (auto& ref : anchors)
        if (Anchor* a = ref.Get()) a->UpdateAnchor();
}

UIRoot* UIRoot::Find(const engine::GameObject* object) {
    for (; object; object = object->parent())
        if (auto* root = object->GetComponent<UIRoot>()) return root;
    return nullptr;
}

void UIRoot::Start() { UpdateScale(true); }

void UIRoot::Update() {
    if (Screen::width != m_screenWidth || Screen::height != m_screenHeight) UpdateScale(true);
}

}  // namespace brimble::toolkit
