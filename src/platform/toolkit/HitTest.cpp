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
    for (const GameObject* o = object; o; o = o->parent()) {
        const Panel* panel = o->GetComponent<Panel>();
        if (!panel || !panel->isActiveAndEnabled() || panel->clipping == Clipping::None) continue;
        const Vector3 p = o->transform().InverseTransformPoint(world);
        const engine::Vector4 r = panel->finalClipRegion();
        if (p.x < r.x - r.z * 0.5f || p.x > r.x + r.z * 0.5f || p.y < r.y - r.w * 0.5f || p.y > r.y + r.w * 0.5f)
            return false;
    }
    return true;
}

bool Contains(const Widget& widget, Vector3 world) {
    if (!widget.isActiveAndEnabled()) return false;
    const Vector3 p = widget.transform().InverseTransformPoint(world);
    const engine::Vector4 d = widget.drawingDimensions();
    if (!(p.x >= d.x && p.x <= d.z && p.y >= d.y && p.y <= d.w)) return false;  // false for NaN too
    return InsideClipping(widget.gameObject(), world);
}

struct Hit {
    Widget* widget;
    int panelDepth, depth, order;
};

void Collect(GameObject& object, Vector3 world, std::vector<Hit>& hits, int& order) {
    if (!object.activeInHierarchy()) return;
    for (auto* w : object.GetComponents<Widget>()) {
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
    if (panel && panel->isActiveAndEnabled() && panel->clipping != Clipping::None && InsideClipping(&object, world))
        hits.push_back({panel, panel->depth, ++order});
    for (GameObject* child : object.children()) CollectPanels(*child, world, hits, order);
}

}  // namespace

std::vector<Panel*> HitTest::ClippingPanelsAt(engine::Vector2 screen) {
    const Vector3 world = Screen::ToWorld(screen);
    std::vector<PanelHit> hits;
    int order = 0;
    for (const auto& root : engine::Engine::Instance().roots())
        if (root && !root->destroyed()) CollectPanels(*root, world, hits, order);
    std::sort(hits.begin(), hits.end(),
              [](const PanelHit& a, const PanelHit& b) { return std::tie(a.depth, a.order) > std::tie(b.depth, b.order); });
    std::vector<Panel*> out;
    out.reserve(hits.size());
    for (const PanelHit& h : hits) out.push_back(h.panel);
    return out;
}

std::vector<Widget*> HitTest::WidgetsAt(engine::Vector2 screen) {
    const Vector3 world = Screen::ToWorld(screen);
    std::vector<Hit> hits;
    int order = 0;
    for (const auto& root : engine::Engine::Instance().roots())
        if (root && !root->destroyed()) Collect(*root, world, hits, order);
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return std::tie(a.panelDepth, a.depth, a.order) > std::tie(b.panelDepth, b.depth, b.order);
    });
    std::vector<Widget*> out;
    out.reserve(hits.size());
    for (const Hit& h : hits) out.push_back(h.widget);
    return out;
}

GameObject* HitTest::ObjectAt(engine::Vector2 screen) {
    auto widgets = WidgetsAt(screen);
    return widgets.empty() ? nullptr : widgets.front()->gameObject();
}

}  // namespace brimble::toolkit
