/*
 * Holds a widget's size, pivot, depth and colour and turns them into corners and geometry. The
 * setters raise the changed mark when a value really differs, and UpdateGeometry clears the mark
 * and refills the lists through OnFill. Size changes go through StoreDimensions, which clamps, and
 * then reach derived widgets through OnResize.
 */
#include "platform/toolkit/Widget.h"

#include <algorithm>

#include "platform/engine/GameObject.h"
#include "platform/toolkit/Panel.h"

namespace brimble::toolkit {

using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

Vector2 PivotOffset(Pivot pivot) {
    switch (pivot) {
        case Pivot::TopLeft: return {0, 1};
        case Pivot::Top: return {0.5f, 1};
        case Pivot::TopRight: return {1, 1};
        case Pivot::Left: return {0, 0.5f};
        case Pivot::Center: return {0.5f, 0.5f};
        case Pivot::Right: return {1, 0.5f};
        case Pivot::BottomLeft: return {0, 0};
        case Pivot::Bottom: return {0.5f, 0};
        case Pivot::BottomRight: return {1, 0};
    }
    // Reached by a value outside the enumeration, which is treated as Center.
    return {0.5f, 0.5f};
}

// The drawing needs a rectangle of at least 2 x 2.
static int ClampSize(int size) { return std::max(size, 2); }

// Clamps before comparing, so asking for 0 x 0 on a 2 x 2 widget changes nothing and leaves the
// mark alone.
void Widget::StoreDimensions(int width, int height) {
    width = ClampSize(width);
    height = ClampSize(height);
    if (width == m_width && height == m_height) return;
    m_width = width;
    m_height = height;
    MarkAsChanged();
}

// Compares the stored sizes, not the arguments, because the store may clamp: on a widget 2 wide, a
// width of 1 becomes 2 and OnResize is not called.
void Widget::SetDimensions(int width, int height) {
    const int oldWidth = m_width, oldHeight = m_height;
    StoreDimensions(width, height);
    if (m_width != oldWidth || m_height != oldHeight) OnResize();
}

void Widget::SetWidth(int width) { SetDimensions(width, m_height); }
void Widget::SetHeight(int height) { SetDimensions(m_width, height); }

void Widget::SetPivot(Pivot pivot) { Change(m_pivot, pivot); }

void Widget::SetDepth(int depth) { Change(m_depth, depth); }

void Widget::SetColor(engine::Color color) { Change(m_color, color); }

// Clamps first, so 1.5 on an opaque widget changes nothing. SetColor itself stores the alpha it is
// given.
void Widget::SetAlpha(float alpha) {
    engine::Color c = m_color;
    c.a = std::clamp(alpha, 0.0f, 1.0f);
    SetColor(c);
}

// The walk starts at the widget's own object, so a panel there counts too. An alpha of 0.5 under
// panels of 0.5 and 0.8 gives 0.2.
float Widget::finalAlpha() const {
    float a = m_color.a;
    for (const engine::GameObject* o = gameObject(); o; o = o->parent())
        if (const auto* panel = o->GetComponent<Panel>()) a *= panel->alpha;
    return a;
}

// A 100 x 40 widget with pivot TopLeft gives (0, -40, 100, 0): it hangs below its origin.
Vector4 Widget::drawingDimensions() const {
    const Vector2 p = pivotOffset();
    const float x0 = -p.x * static_cast<float>(m_width);
    const float y0 = -p.y * static_cast<float>(m_height);
    return {x0, y0, x0 + static_cast<float>(m_width), y0 + static_cast<float>(m_height)};
}

std::array<Vector3, 4> Widget::localCorners() const {
    const Vector4 d = drawingDimensions();
    return {Vector3{d.x, d.y, 0}, Vector3{d.x, d.w, 0}, Vector3{d.z, d.w, 0}, Vector3{d.z, d.y, 0}};
}

std::array<Vector3, 4> Widget::worldCorners() const {
    auto corners = localCorners();
    for (auto& c : corners) c = transform().TransformPoint(c);
    return corners;
}

void Widget::OnFill(std::vector<Vector3>& verts, std::vector<Vector2>& uvs, std::vector<engine::Color>& cols) {
    RunPostFill(static_cast<int>(verts.size()), verts, uvs, cols);
}

void Widget::RunPostFill(int offset, std::vector<Vector3>& verts, std::vector<Vector2>& uvs,
                         std::vector<engine::Color>& cols) {
    if (!onPostFill) return;
    auto post = onPostFill;  // the callback may replace itself
    post(this, offset, verts, uvs, cols);
}

bool Widget::UpdateGeometry() {
    if (!m_changed) return false;
    // Cleared before the fill, so a fill or post-fill callback that marks the widget again gets
    // another refill later.
    m_changed = false;
    m_geometry.Clear();
    OnFill(m_geometry.verts, m_geometry.uvs, m_geometry.cols);
    return true;
}

void Widget::Update() { OnUpdate(); }

void Widget::LateUpdate() { UpdateGeometry(); }

}  // namespace brimble::toolkit
