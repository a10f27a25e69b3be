/*
 * Moves a panel's content by drags, direct moves, momentum and the pull back into the clip region.
 * All of them end in Move, which shifts the transform and the clip offset together or changes
 * nothing. A drag also feeds the momentum, which LateUpdate spends and damps once the drag has
 * ended. DragScrollView holds no scroll state and forwards its pointer events to the nearest view
 * found upwards.
 */
#include "platform/toolkit/ScrollView.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "platform/engine/GameObject.h"
#include "platform/engine/Time.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/TableLayout.h"

namespace brimble::toolkit {

using engine::Vector2;
using engine::Vector3;

Panel* ScrollView::panel() const { return GetComponent<Panel>(); }

Vector3 ScrollView::Allowed(Vector3 d) const {
    if (movement == Movement::Horizontal) d.y = 0;
    if (movement == Movement::Vertical) d.x = 0;
    d.z = 0;
    return d;
}

void ScrollView::Press(bool pressed) {
    m_dragging = pressed;
    // Only the start clears the momentum; at release it must survive, as LateUpdate continues the
    // motion from it.
    if (pressed) m_momentum = {};
}

namespace {

bool Finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The script binding names the operation before the message.
[[noreturn]] void Refuse(const char* what, Vector3 delta) {
    std::ostringstream text;
    text << "the " << what << " (" << delta.x << ", " << delta.y << ", " << delta.z
         << ") is not a finite distance from where the content is; the content stays where it is";
    throw std::invalid_argument(text.str());
}

}  // namespace

void ScrollView::Drag(Vector2 delta) {
    if (!TryDrag(delta)) Refuse("drag delta", {delta.x, delta.y, 0});
}

bool ScrollView::TryDrag(Vector2 delta) {
    // The blocked axis is zeroed before the finite test, so a vertical view accepts a delta with
    // NaN in x.
    const Vector3 d = Allowed({delta.x, delta.y, 0});
    if (!Finite(d)) return false;
    // Each step counts half and the earlier momentum half: from rest, steps of 10 give 5, 7.5,
    // then 8.75. The result is stored only after Move succeeds, so a refused drag leaves the old
    // momentum.
    const Vector2 momentum{m_momentum.x * 0.5f + d.x * 0.5f, m_momentum.y * 0.5f + d.y * 0.5f};
    if (!Move(d)) return false;
    m_momentum = momentum;
    return true;
}

void ScrollView::MoveRelative(Vector3 delta) {
    if (!TryMoveRelative(delta)) Refuse("move", delta);
}

bool ScrollView::TryMoveRelative(Vector3 delta) {
    delta = Allowed(delta);
    return Finite(delta) && Move(delta);
}

bool ScrollView::Move(Vector3 delta) {
    if (delta.x == 0 && delta.y == 0) return true;
    engine::Transform& t = transform();
    const Vector3 to = t.localPosition() + delta;
    // Two finite values can still overflow when added, so the sum is tested before anything is
    // written.
    if (!Finite(to)) return false;
    t.SetLocalPosition(to);
    if (Panel* p = panel()) {
        // The clip offset is in the panel's own space; the move is in its parent's.
        const Vector3 s = t.localScale();
        const Vector2 o = p->clipOffset();
        // With a panel scale of 2, a move of 10 lowers the offset by 5. An axis scaled to 0 keeps
        // its offset, which avoids a division by zero.
        p->SetClipOffset({o.x - (s.x != 0 ? delta.x / s.x : 0), o.y - (s.y != 0 ? delta.y / s.y : 0)});
    }
    return true;
}

bool ScrollView::RestrictWithinBounds() {
    Panel* p = panel();
    if (!p) return false;
    Bounds content;
    for (const auto* child : gameObject()->children()) {
        if (!child->activeSelf()) continue;
        // Bounds are taken relative to the panel's own transform, the same space as the clip
        // region they are compared with below.
        Bounds b = CalculateRelativeWidgetBounds(*child, &transform());
        if (b.empty) continue;
        content.Encapsulate(b.min);
        content.Encapsulate(b.max);
    }
    if (content.empty) return false;
    const engine::Vector4 r = p->finalClipRegion();
    const float vMinX = r.x - r.z * 0.5f, vMaxX = r.x + r.z * 0.5f;
    const float vMinY = r.y - r.w * 0.5f, vMaxY = r.y + r.w * 0.5f;
    // Returns the shift one axis needs. For a view of 0 to 100, content at 20 to 220 gives -20 and
    // content at -150 to 50 gives 50. Content that covers the view gives 0. Content at 0 to 50
    // fits, so it gives 50 when aligned to the maximum edge.
    auto axis = [](float cMin, float cMax, float vMin, float vMax, bool alignMax) {
        if (cMax - cMin <= vMax - vMin) return alignMax ? vMax - cMax : vMin - cMin;
        if (cMin > vMin) return vMin - cMin;
        if (cMax < vMax) return vMax - cMax;
        return 0.0f;
    };
    Vector3 fix{axis(content.min.x, content.max.x, vMinX, vMaxX, false),
                axis(content.min.y, content.max.y, vMinY, vMaxY, true), 0};
    // The fix is in the panel's space; the move is in its parent's.
    const Vector3 s = transform().localScale();
    fix = Allowed({fix.x * s.x, fix.y * s.y, 0});
    // Rounding leftovers must not count as a move, since a true result makes LateUpdate drop the
    // momentum.
    if (std::fabs(fix.x) < 1e-4f && std::fabs(fix.y) < 1e-4f) return false;
    return Move(fix);
}

Vector2 ScrollView::ScreenToLocalDelta(Vector2 d) const {
    const engine::Transform* parent = transform().parent();
    const Vector3 s = parent ? parent->lossyScale() : Vector3::one();
    // Under a parent scale of 2, a drag of 10 right and 6 down becomes (5, -3). Rotation is not
    // considered.
    return {s.x != 0 ? d.x / s.x : 0, s.y != 0 ? -d.y / s.y : 0};
}

ScrollView* DragScrollView::scrollView() const {
    for (const engine::GameObject* o = gameObject(); o; o = o->parent())
        if (auto* view = o->GetComponent<ScrollView>()) return view;
    return nullptr;
}

void DragScrollView::OnDragStart() {
    if (ScrollView* view = scrollView()) view->Press(true);
}

void DragScrollView::OnDrag(Vector2 screenDelta) {
    if (ScrollView* view = scrollView()) view->TryDrag(view->ScreenToLocalDelta(screenDelta));
}

void DragScrollView::OnDragEnd() {
    if (ScrollView* view = scrollView()) view->Press(false);
}

void ScrollView::LateUpdate() {
    // A drag suspends both the momentum and the restriction, so content can be pulled past the
    // edge until release.
    if (m_dragging) return;
    if (m_momentum.x != 0 || m_momentum.y != 0) {
        // Motion is scaled to 1/60 s steps to suit any frame rate. At 1/30 s, a momentum of 10
        // moves the content by 20 and, with a dampen of 0.9, falls to 8.1.
        const float frames = engine::Time::deltaTime() * 60.0f;
        if (!Move(Allowed({m_momentum.x * frames, m_momentum.y * frames, 0}))) m_momentum = {};
        const float keep = std::pow(dampen, frames);
        m_momentum = m_momentum * keep;
        if (std::fabs(m_momentum.x) < 0.01f && std::fabs(m_momentum.y) < 0.01f) m_momentum = {};
    }
    // Content stopped at an edge loses its momentum; otherwise it would push outwards and be
    // pulled back again on later frames.
    if (restrictWithinPanel && RestrictWithinBounds()) m_momentum = {};
}

}  // namespace brimble::toolkit
