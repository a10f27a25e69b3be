#pragma once
// Widget: the base of everything the toolkit draws (labels now; sprites later).
//
// A widget is an engine component with a size in the local units of its object (integer
// width and height, at least 2 as the toolkit's drawing needs a non-empty rectangle), a pivot
// that says which point of the rectangle sits at the object's origin, a depth (drawing order
// among the widgets of a panel), a colour and an alpha.
//
// What it promises:
// - The drawing rectangle (x0, y0, x1, y1) is always the size placed by the pivot:
//   x0 = -pivot.x * width, y0 = -pivot.y * height, x1 = x0 + width, y1 = y0 + height.
// - Every change of size, pivot, depth, colour or alpha marks the widget as changed;
//   UpdateGeometry() clears the mark and refills the widget through its fill hook (OnFill).
//   Derived widgets override OnFill to emit their quads. The toolkit's own fills end by
//   calling the post-fill slot (RunPostFill); a derived fill decides itself whether it does.
// - finalAlpha() is the widget's alpha times the alpha of every panel above it.
// - Size changes reach derived widgets through OnResize (a label re-wraps its text there).
// - Once per frame OnUpdate runs (the per-frame widget update hook), and at the frame's end
//   (LateUpdate) a widget marked changed is filled again.
#include <array>
#include <functional>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace brimble::toolkit {

// Which point of the widget's rectangle is the object's origin.
enum class Pivot { TopLeft, Top, TopRight, Left, Center, Right, BottomLeft, Bottom, BottomRight };

// The pivot as fractions of the size: (0, 0) bottom-left, (1, 1) top-right.
engine::Vector2 PivotOffset(Pivot pivot);

// The geometry a fill produces: four entries per quad in each list.
struct Geometry {
    std::vector<engine::Vector3> verts;
    std::vector<engine::Vector2> uvs;
    std::vector<engine::Color> cols;
    void Clear() {
        verts.clear();
        uvs.clear();
        cols.clear();
    }
};

class Widget : public engine::Component {
public:
    // Called after every fill with (widget, the vertex count before the fill, the lists).
    using PostFill = std::function<void(Widget*, int offset, std::vector<engine::Vector3>&, std::vector<engine::Vector2>&,
                                        std::vector<engine::Color>&)>;

    int width() const { return m_width; }
    int height() const { return m_height; }
    void SetWidth(int width);
    void SetHeight(int height);
    void SetDimensions(int width, int height);
    engine::Vector2 localSize() const { return {static_cast<float>(m_width), static_cast<float>(m_height)}; }

    Pivot pivot() const { return m_pivot; }
    void SetPivot(Pivot pivot);
    engine::Vector2 pivotOffset() const { return PivotOffset(m_pivot); }

    int depth() const { return m_depth; }
    void SetDepth(int depth);

    const engine::Color& color() const { return m_color; }
    void SetColor(engine::Color color);
    float alpha() const { return m_color.a; }
    void SetAlpha(float alpha);
    // The alpha including the panels above the widget.
    float finalAlpha() const;

    // (x0, y0, x1, y1): left, bottom, right, top in the object's local units.
    engine::Vector4 drawingDimensions() const;
    // Corners in the object's local space: bottom-left, top-left, top-right, bottom-right.
    std::array<engine::Vector3, 4> localCorners() const;
    std::array<engine::Vector3, 4> worldCorners() const;

    bool changed() const { return m_changed; }
    void MarkAsChanged() { m_changed = true; }
    // Refills the geometry when the widget is marked changed; true when it did.
    bool UpdateGeometry();
    const Geometry& geometry() const { return m_geometry; }

    PostFill onPostFill;

protected:
    // The per-frame widget update hook: called once per frame (from Update) while the widget
    // is active and enabled. Derived widgets that animate override it and mark themselves
    // changed; the base does nothing.
    virtual void OnUpdate() {}
    void Update() override;
    // A widget marked changed is filled again at the end of its frame.
    void LateUpdate() override;

    // The fill hook: append the widget's quads. The base widget draws nothing and runs the
    // post-fill slot.
    virtual void OnFill(std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs,
                        std::vector<engine::Color>& cols);
    // Calls the post-fill slot, if set, with the vertex count the fill started from.
    void RunPostFill(int offset, std::vector<engine::Vector3>& verts, std::vector<engine::Vector2>& uvs,
                     std::vector<engine::Color>& cols);
    // After the width or height changed (already stored).
    virtual void OnResize() {}
    // Stores a size without calling OnResize (for widgets that size themselves).
    void StoreDimensions(int width, int height);
    // A setter's step: stores `value` and marks the widget changed, unless `field` already
    // holds it; true when it changed.
    template <class T>
    bool Change(T& field, const T& value) {
        if (field == value) return false;
        field = value;
        MarkAsChanged();
        return true;
    }

private:
    int m_width = 100;
    int m_height = 100;
    Pivot m_pivot = Pivot::Center;
    int m_depth = 0;
    engine::Color m_color{};
    bool m_changed = true;
    Geometry m_geometry;
};

}  // namespace brimble::toolkit
