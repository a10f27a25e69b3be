/*
 * Measures widgets through the object tree and uses the result to arrange a table's children. A
 * layout makes two passes over one cell list: the first measures each cell and widens its column
 * and row, the second turns those sizes into positions, and a last step moves the whole
 * arrangement by its pivot. The passes are separate because a column's width is known only after
 * its last cell was measured. A request left in repositionNow is consumed by Update, and a direct
 * Reposition clears it as well.
 */
#include "platform/toolkit/TableLayout.h"

#include <algorithm>

#include "platform/engine/GameObject.h"
#include "platform/engine/Transform.h"

namespace brimble::toolkit {

using engine::GameObject;
using engine::Vector2;
using engine::Vector3;

void Bounds::Encapsulate(Vector3 p) {
    // The first point replaces min and max instead of being merged with their initial zeros, which
    // would stretch the bounds to the origin. Points with x 5 and 8 give 5 to 8, not 0 to 8.
    if (empty) {
        min = max = p;
        empty = false;
        return;
    }
    min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

static void AddWidgetBounds(const GameObject& object, const engine::Transform& space, Bounds& bounds, bool top) {
    // The object the caller named is measured even when inactive, which lets a table with
    // hideInactive off reserve room for a hidden cell. Below it, an inactive child ends the walk
    // for its whole subtree.
    if (!top && !object.activeSelf()) return;
    for (auto* widget : object.GetComponents<Widget>()) {
        if (!widget->enabled()) continue;
        for (const Vector3& corner : widget->localCorners())
            bounds.Encapsulate(space.InverseTransformPoint(object.transform().TransformPoint(corner)));
    }
    for (const auto* child : object.children()) AddWidgetBounds(*child, space, bounds, false);
}

Bounds CalculateRelativeWidgetBounds(const GameObject& object, const engine::Transform* relativeTo) {
    Bounds bounds;
    AddWidgetBounds(object, relativeTo ? *relativeTo : object.transform(), bounds, true);
    return bounds;
}

std::vector<GameObject*> TableLayout::GetChildList() const {
    std::vector<GameObject*> cells;
    for (auto* child : gameObject()->children())
        if (!child->destroyed() && (!hideInactive || child->activeSelf())) cells.push_back(child);
    // Stable sorting keeps child order among equal names. Custom sorting without a comparer leaves
    // child order as it is.
    if (sorting == Sorting::Alphabetic)
        std::stable_sort(cells.begin(), cells.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    else if (sorting == Sorting::Custom && onCustomSort)
        std::stable_sort(cells.begin(), cells.end(), onCustomSort);
    return cells;
}

void TableLayout::Reposition() {
    // Cleared before the work, so a request made by the onReposition handler survives and is
    // served by the next Update.
    repositionNow = false;
    const std::vector<GameObject*> cells = GetChildList();
    const int count = static_cast<int>(cells.size());
    // The floor of 1 keeps the divisions by perRow valid when there are no cells.
    const int perRow = columns > 0 ? columns : std::max(count, 1);
    // Rounds up: 7 cells at 3 per row give (7 + 2) / 3 = 3 rows.
    const int rows = (count + perRow - 1) / perRow;

    // Each cell's bounds in the table's space, relative to the cell's own position.
    std::vector<Bounds> bounds(cells.size());
    std::vector<float> colWidth(static_cast<std::size_t>(perRow), 0.0f), rowHeight(static_cast<std::size_t>(rows), 0.0f);
    for (int i = 0; i < count; ++i) {
        Bounds b = CalculateRelativeWidgetBounds(*cells[i], &transform());
        const Vector3 at = cells[i]->transform().localPosition();
        // A cell without widgets becomes a point at its own position: it adds no size but still
        // takes a slot.
        if (b.empty) b.Encapsulate(at);
        b.min = b.min - at;
        b.max = b.max - at;
        bounds[i] = b;
        colWidth[i % perRow] = std::max(colWidth[i % perRow], b.size().x);
        rowHeight[i / perRow] = std::max(rowHeight[i / perRow], b.size().y);
    }

    // Place: the cell's left edge at its column's left, its top edge at its row's top (or its
    // bottom edge at the row's bottom when rows go up).
    Bounds all;
    std::vector<float> colX(static_cast<std::size_t>(perRow), 0.0f), rowY(static_cast<std::size_t>(rows), 0.0f);
    // Widths 100 and 60 with padding.x 10 put three columns at 0, 110 and 180.
    for (int c = 1; c < perRow; ++c) colX[c] = colX[c - 1] + colWidth[c - 1] + padding.x;
    for (int r = 1; r < rows; ++r) rowY[r] = rowY[r - 1] + rowHeight[r - 1] + padding.y;
    std::vector<Vector2> placed(cells.size());
    for (int i = 0; i < count; ++i) {
        const int c = i % perRow, r = i / perRow;
        const Bounds& b = bounds[i];
        // Subtracting b.min.x cancels the cell's own pivot: bounds from -50 to 50 give x = colX +
        // 50, so the left edge lands on colX.
        float x = colX[c] - b.min.x, y;
        if (direction == Direction::Down)
            y = -rowY[r] - b.max.y;
        else
            y = rowY[r] - b.min.y;
        placed[i] = {x, y};
        all.Encapsulate({x + b.min.x, y + b.min.y, 0});
        all.Encapsulate({x + b.max.x, y + b.max.y, 0});
    }

    // Move the arrangement so that its pivot point is at the origin.
    Vector2 shift{};
    // Without cells the shift stays zero. An arrangement from (0, -80) to (210, 0) with pivot
    // Center moves by (-105, 40).
    if (!all.empty) {
        const Vector2 p = PivotOffset(pivot);
        shift = {-(all.min.x + (all.max.x - all.min.x) * p.x), -(all.min.y + (all.max.y - all.min.y) * p.y)};
    }
    for (int i = 0; i < count; ++i) {
        Vector3 pos = cells[i]->transform().localPosition();
        cells[i]->transform().SetLocalPosition({placed[i].x + shift.x, placed[i].y + shift.y, pos.z});
    }
    if (onReposition) {
        // The copy keeps the callable alive if the handler replaces or clears onReposition while
        // it runs.
        auto handler = onReposition;
        handler();
    }
}

void TableLayout::Start() { Reposition(); }

void TableLayout::Update() {
    if (repositionNow) Reposition();
}

}  // namespace brimble::toolkit
