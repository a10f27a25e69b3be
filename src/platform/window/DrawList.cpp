/*
 * Turns the live scene into a flat, sorted list of things to draw. DrawList::Collect walks each
 * root that is not destroyed, depth first; on the way down, Enter folds each enabled panel into a
 * PanelState passed by value, so a panel affects its own object and descendants but not its
 * siblings. The items copy that state, and the final sort puts the bottom item first. They hold
 * raw pointers into the scene, so the list is good only while the scene stays unchanged.
 */
#include "platform/window/DrawList.h"

#include <algorithm>
#include <tuple>

#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/Widget.h"

namespace brimble::window {

using engine::GameObject;

// Rectangles that do not meet give an inverted result, which Empty() reports: x 0..10 with x
// 20..30 gives x0 = 20, x1 = 10.
ScreenRect ScreenRect::Intersect(const ScreenRect& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

ScreenRect DrawList::ScreenBox(const engine::Vector3* corners, int count) {
    ScreenRect r;
    for (int i = 0; i < count; ++i) {
        const engine::Vector2 s = toolkit::Screen::FromWorld(corners[i]);
        // The first corner seeds the box; otherwise the zeros of the default rectangle would
        // stretch it to the screen's corner.
        if (i == 0) r = {s.x, s.y, s.x, s.y};
        r.x0 = std::min(r.x0, s.x);
        r.y0 = std::min(r.y0, s.y);
        r.x1 = std::max(r.x1, s.x);
        r.y1 = std::max(r.y1, s.y);
    }
    return r;
}

namespace {

// What the panels above an object give the items on it.
struct PanelState {
    bool clipped = false;
    ScreenRect clip;
    float alpha = 1;
    int depth = 0;
    bool hasPanel = false;
};

PanelState Enter(const PanelState& outer, const GameObject& object) {
    PanelState state = outer;
    const toolkit::Panel* panel = object.GetComponent<toolkit::Panel>();
    if (!panel || !panel->isActiveAndEnabled()) return state;
    // Alphas multiply down the tree (0.5 inside 0.5 gives 0.25), while the depth is replaced.
    state.alpha *= panel->alpha;
    state.depth = panel->depth;  // the nearest panel's depth orders its items
    state.hasPanel = true;
    if (panel->clipping != toolkit::Clipping::None && panel->clipping != toolkit::Clipping::ConstrainButDontClip) {
        const auto corners = panel->worldCorners();
        const ScreenRect box = DrawList::ScreenBox(corners.data(), 4);
        state.clip = state.clipped ? state.clip.Intersect(box) : box;
        state.clipped = true;
    }
    return state;
}

// The button whose caption the label is (the label sits on the button's object or below it).
const toolkit::Button* ButtonOf(const toolkit::Label* label) {
    // The search ends at the nearest button, even if that one is disabled or has another caption.
    for (const GameObject* o = label->gameObject(); o; o = o->parent())
        if (const auto* button = o->GetComponent<toolkit::Button>())
            return button->isActiveAndEnabled() && button->caption() == label ? button : nullptr;
    return nullptr;
}

void Collect(GameObject& object, const PanelState& outer, std::vector<DrawItem>& items, int& order) {
    if (!object.activeInHierarchy()) return;
    const PanelState state = Enter(outer, object);
    // Clips only shrink further down, so nothing below could show either.
    if (state.clipped && state.clip.Empty()) return;
    auto add = [&](DrawItem item, int depth) {
        item.clipped = state.clipped;
        item.clip = state.clip;
        item.panelAlpha = state.alpha;
        item.panelDepth = state.depth;
        item.depth = depth;
        item.order = ++order;
        items.push_back(item);
    };
    for (toolkit::Widget* w : object.GetComponents<toolkit::Widget>()) {
        ++order;  // one step per widget, as the hit test counts
        if (!w->isActiveAndEnabled()) continue;
        auto* label = dynamic_cast<toolkit::Label*>(w);
        DrawItem item;
        item.widget = w;
        // The plate has its caption's depth but is added first, so its lower order puts it
        // underneath.
        if (label && ButtonOf(label)) {
            item.kind = DrawItem::Kind::ButtonPlate;
            add(item, w->depth());
        }
        item.kind = label ? DrawItem::Kind::Label : DrawItem::Kind::Widget;
        add(item, w->depth());
    }
    for (auto* s : object.GetComponents<skeleton::SkeletonAnimation>())
        if (s->isActiveAndEnabled()) {
            DrawItem item;
            item.kind = DrawItem::Kind::Skeleton;
            item.skeleton = s;
            // Skeletons have no widget depth; 0 places them among their panel's widgets.
            add(item, 0);
        }
    for (GameObject* child : object.children()) Collect(*child, state, items, order);
}

}  // namespace

std::vector<DrawItem> DrawList::Collect() {
    std::vector<DrawItem> items;
    int order = 0;
    for (const auto& root : engine::Engine::Instance().roots())
        if (root && !root->destroyed()) window::Collect(*root, PanelState{}, items, order);
    // Order numbers are unique, so no two items compare equal.
    std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
        return std::tie(a.panelDepth, a.depth, a.order) < std::tie(b.panelDepth, b.depth, b.order);
    });
    return items;
}

}  // namespace brimble::window
