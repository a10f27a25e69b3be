/*
 * Finds what lies under a screen position by walking the whole scene. Topmost converts the
 * position to world space, runs a collector over each live root and sorts the hits by a rank
 * tuple. Collect gathers widgets and CollectPanels gathers clipping panels; both rely on
 * InsideClipping, which climbs the parents. Nothing is cached between calls.
 */
#include "platform/toolkit/HitTest.h"

#include <algorithm>
#include <tuple>

#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/Widget.h"

namespace brimble::toolkit {

using engine::GameObject;
using engine::Vector3;

namespace {

// Inside the clip region of every clipping panel on the object or above it.
bool InsideClipping(const GameObject* object, Vector3 world) {
    // The walk starts at the object itself, so a panel on the same object as a widget clips that
    // widget too.
    for (const GameObject* o = object; o; o = o->parent()) {
        const Panel* panel = o->GetComponent<Panel>();
        if (!panel || !panel->isActiveAndEnabled() || panel->clipping == Clipping::None) continue;
        // Each panel tests the point in its own local space, because its region is expressed there
        // and the panels may be scaled or rotated differently.
        const Vector3 p = o->transform().InverseTransformPoint(world);
        const engine::Vector4 r = panel->finalClipRegion();
        // The region is a centre (x, y) and a size (z, w). With (10, 0, 100, 50) the point passes
        // for x from -40 to 60 and y from -25 to 25, edges included.
        if (p.x < r.x - r.z * 0.5f || p.x > r.x + r.z * 0.5f || p.y < r.y - r.w * 0.5f || p.y > r.y + r.w * 0.5f)
            return false;
    }
    return true;
}

bool Contains(const Widget& widget, Vector3 world) {
    if (!widget.isActiveAndEnabled()) return false;
    const Vector3 p = widget.transform().InverseTransformPoint(world);
    // Unlike a clip region, this rectangle holds edges: x and z bound it horizontally, y and w
    // vertically.
    const engine::Vector4 d = widget.drawingDimensions();
    if (!(p.x >= d.x && p.x <= d.z && p.y >= d.y && p.y <= d.w)) return false;  // false for NaN too
    return InsideClipping(widget.gameObject(), world);
}

struct Hit {
    Widget* widget;
    int panelDepth, depth, order;
};

void Collect(GameObject& object, Vector3 world, std::vector<Hit>& hits, int& order) {
    // An inactive object ends the descent, so its whole subtree is skipped.
    if (!object.activeInHierarchy()) return;
    for (auto* w : object.GetComponents<Widget>()) {
        // Counted before the test, so each widget visited gets a distinct, increasing number,
        // whether it is hit or not.
        ++order;
        if (!Contains(*w, world)) continue;
        const Panel* panel = Panel::Find(&object);
        hits.push_back({w, panel ? panel->depth : 0, w->depth(), order});
    }
    for (GameObject* child : object.children()) Collect(*child, world, hits, order);
}

struct PanelHit {
    Panel* panel;
    int depth, order;
};

void CollectPanels(GameObject& object, Vector3 world, std::vector<PanelHit>& hits, int& order) {
    if (!object.activeInHierarchy()) return;
    Panel* panel = object.GetComponent<Panel>();
    // InsideClipping starts at this object, so the one call covers the panel's own region and
    // those above it.
    if (panel && panel->isActiveAndEnabled() && panel->clipping != Clipping::None && InsideClipping(&object, world))
        hits.push_back({panel, panel->depth, ++order});
    for (GameObject* child : object.children()) CollectPanels(*child, world, hits, order);
}

// The hits under a screen position, the first on top: `collect` gathers those below each scene
// root, counting `order` as it meets them; the highest `rank` comes first.
template <class HitT, class Rank>
std::vector<HitT> Topmost(engine::Vector2 screen, void (*collect)(GameObject&, Vector3, std::vector<HitT>&, int&),
                          Rank rank) {
    const Vector3 world = Screen::ToWorld(screen);
    std::vector<HitT> hits;
    int order = 0;
    for (const auto& root : engine::Engine::Instance().roots())
        if (root && !root->destroyed()) collect(*root, world, hits, order);
    // std::sort does not keep equal elements in order, but every rank ends in the unique order
    // number, so no two hits tie.
    std::sort(hits.begin(), hits.end(), [&rank](const HitT& a, const HitT& b) { return rank(a) > rank(b); });
    return hits;
}

}  // namespace

std::vector<Panel*> HitTest::ClippingPanelsAt(engine::Vector2 screen) {
    std::vector<Panel*> out;
    for (const PanelHit& h :
         Topmost<PanelHit>(screen, CollectPanels, [](const PanelHit& h) { return std::tuple(h.depth, h.order); }))
        out.push_back(h.panel);
    return out;
}

// The tuple compares left to right: a widget of depth 0 in a panel of depth 1 comes before a
// widget of depth 99 in a panel of depth 0.
std::vector<Widget*> HitTest::WidgetsAt(engine::Vector2 screen) {
    std::vector<Widget*> out;
    for (const Hit& h :
         Topmost<Hit>(screen, Collect, [](const Hit& h) { return std::tuple(h.panelDepth, h.depth, h.order); }))
        out.push_back(h.widget);
    return out;
}

GameObject* HitTest::ObjectAt(engine::Vector2 screen) {
    auto widgets = WidgetsAt(screen);
    return widgets.empty() ? nullptr : widgets.front()->gameObject();
}

}  // namespace brimble::toolkit
