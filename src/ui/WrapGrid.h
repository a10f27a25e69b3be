#pragma once
// The common part of WrapVerticalGrid and WrapHorizontalGrid: a grid of a fixed set of cell
// objects (the direct children of the grid's object) under a scroll view, whose lines of
// cells are moved to the other side as the scroll view's panel moves past them, with a
// callback telling which data entry each moved cell now shows.
//
// The two grids are one algorithm with the axes exchanged. The vertical grid has rows of
// ColumnLimit cells going down (negative y); the horizontal grid has columns of RowLimit
// cells going right. The base is written for "lines": a line is a row of the vertical grid
// and a column of the horizontal one; `perLine` is ColumnLimit or RowLimit, `needLines`
// NeedRow or NeedColumn, `maxLine` MaxRow or MaxColumn.
//
// Behaviour the layout leaves open, as built here:
// - perLine (ColumnLimit, RowLimit) must be positive: ResetChildPosition, UpdateItem,
//   ForceUpdateItems and WrapContent throw GridError naming the field; when the panel's
//   clipping-moved notification runs WrapContent, the error is logged instead and nothing
//   moves.
// - A line group whose first cell does not exist (fewer cells than the groups need) is
//   skipped: it neither moves nor counts as refused.
// - A grid with no panel on its object or an ancestor lays out its cells at start (and
//   says so once in the log) but never wraps; a panel without a scroll view on its object
//   gets the handler all the same and wraps, with no restriction flag to set.
// - A cell destroyed after it was collected is skipped until SortBasedOnScrollMovement
//   collects the children again.
// - CellWidth or CellHeight 0 makes the real index along that axis 0 instead of a division
//   by zero; positions far outside the int range clamp to it.
// OnItemUpdate is called as set; the script face wraps the script's function in the host's
// guarded script call, so a raising function is logged and the other cells still update.
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/ScrollView.h"

namespace brimble::engine {
class GameObject;
class Transform;
}  // namespace brimble::engine

namespace brimble {

class GridError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Rounds to the nearest integer, exact halves to the even neighbour; NaN gives 0 and values
// past the int range clamp to it.
int RoundHalfToEven(double value);

class WrapGrid : public engine::Component {
public:
    // (cell object, wrap index, real index)
    using OnUpdateItem = std::function<void(engine::GameObject* go, int wrapIndex, int realIndex)>;

    float CellWidth = 120;
    float CellHeight = 120;
    OnUpdateItem OnItemUpdate;
    // Keeps whatever OnItemUpdate calls into alive with it (the script face puts its function
    // reference here); released with the component.
    std::shared_ptr<void> OnItemUpdateSource;

    // The panel's view size; (0, 0) without a panel.
    engine::Vector2 ScrollViewSize() const;
    int NeedCellCount() const { return perLine() * needLines(); }
    bool IsFull() const { return static_cast<int>(_children.size()) >= NeedCellCount(); }

    void SortBasedOnScrollMovement();
    void ResetChildPosition();
    void WrapContent();
    void ForceUpdateItems();
    virtual void OnMove(toolkit::Panel* panel);
    virtual void UpdateItem(engine::Transform* item, int index);

    // The real index a cell at this local position shows (what UpdateItem reports for it).
    int RealIndexAt(engine::Vector3 localPosition) const;

    // The cells in list order (null for a cell destroyed since it was collected).
    std::vector<engine::Transform*> cells() const;
    toolkit::Panel* panel() const;
    toolkit::ScrollView* scrollView() const;

protected:
    explicit WrapGrid(bool vertical) : m_vertical(vertical) {}
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

    virtual int perLine() const = 0;
    virtual int needLines() const = 0;
    virtual int maxLine() const = 0;
    virtual const char* perLineName() const = 0;
    virtual const char* typeName() const = 0;

    engine::Transform* _transform = nullptr;
    engine::WeakRef<toolkit::Panel> _panel;
    engine::WeakRef<toolkit::ScrollView> _scrollView;
    std::vector<engine::WeakRef<engine::GameObject>> _children;

private:
    int CheckedPerLine() const;
    engine::Transform* CellAt(std::size_t i) const;
    engine::Vector3 LayoutPosition(int index, int perLine) const;

    const bool m_vertical;
};

}  // namespace brimble
