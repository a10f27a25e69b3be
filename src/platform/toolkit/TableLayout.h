#pragma once
// TableLayout: arranges the children of its object in a grid.
//
// Cells are the direct children, in child order (or sorted by name, or by a custom order);
// with hideInactive (the default) only active children take part, so hidden children leave
// no gap. With `columns` > 0 the cells fill rows of that many cells; with 0 they form a
// single row. Rows go down (direction Down) or up (Up).
//
// Each cell's size is the bounds of the widgets on the child and its active descendants, in
// the table's local units. Every column is as wide as its widest cell and every row as high
// as its highest cell; neighbouring columns and rows are `padding` apart (x between
// columns, y between rows). A cell is placed at the left and top of its column and row.
// Afterwards the whole arrangement is moved so that the point of its bounds named by
// `pivot` sits at the table's origin (TopLeft: the arrangement starts at the origin;
// Center: it is centred on it). Only the children's x and y change; z stays.
//
// Reposition() lays out at once (also while the table is inactive); setting repositionNow
// lays out at the table's next Update; the table also lays out once when it starts.
// onReposition is called after every layout.
#include <functional>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/toolkit/Widget.h"

namespace brimble::engine {
class GameObject;
class Transform;
}  // namespace brimble::engine

namespace brimble::toolkit {

// Bounds of a rectangle in some local space.
struct Bounds {
    engine::Vector3 min{}, max{};
    bool empty = true;
    engine::Vector3 size() const { return max - min; }
    void Encapsulate(engine::Vector3 p);
};

// The bounds of the widgets on `object` and its active descendants, in the local space of
// `relativeTo` (the object's own space when null). Empty when there are no such widgets.
Bounds CalculateRelativeWidgetBounds(const engine::GameObject& object, const engine::Transform* relativeTo = nullptr);

class TableLayout : public engine::Component {
public:
    enum class Direction { Down, Up };
    enum class Sorting { None, Alphabetic, Custom };
    using Comparer = std::function<bool(const engine::GameObject*, const engine::GameObject*)>;

    int columns = 0;
    Direction direction = Direction::Down;
    Sorting sorting = Sorting::None;
    Comparer onCustomSort;  // strict weak order for Sorting::Custom
    Pivot pivot = Pivot::TopLeft;
    engine::Vector2 padding{};
    bool hideInactive = true;
    bool repositionNow = false;
    std::function<void()> onReposition;

    // The cells as the next layout will take them.
    std::vector<engine::GameObject*> GetChildList() const;
    void Reposition();

protected:
    void Start() override;
    void Update() override;
};

}  // namespace brimble::toolkit
