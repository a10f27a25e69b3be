/*
 * Checks where TableLayout places its child widgets. A table of cases feeds one parameterised test
 * that builds a parent with a widget per cell, calls Reposition directly and compares local
 * positions. Two more tests cover cells measured through nested, scaled widgets and the layouts
 * that the engine's frames trigger. Local y grows upwards, so rows going down have negative y.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolkitFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/TableLayout.h"
#include "platform/toolkit/Widget.h"

using namespace brimble::engine;
using namespace brimble::toolkit;

namespace {

struct Cell {
    int width, height;
    bool active = true;
};

// The rows of kCases fill this by position, so a change in field order has to be made there too.
struct LayoutCase {
    const char* name;
    std::vector<Cell> cells;
    // 0 keeps all cells in a single row; otherwise a new row starts after this many cells.
    int columns;
    Pivot pivot;
    // Space between neighbouring cells, with none at the outer edges: two cells 100 wide with
    // padding 10 span 210, so the centred pair sits at -55 and 55.
    Vector2 padding;
    TableLayout::Direction direction;
    bool hideInactive;
    // Needs an entry for a hidden cell too, since it is read by cell index; with hideInactive that
    // entry is never compared.
    std::vector<Vector2> expected;  // local x, y of each cell in child order
};

// Cells are centre-pivot widgets, the usual button shape, so a cell's position is its centre.
const LayoutCase kCases[] = {
    {"one row, hidden middle cell leaves no gap",
     {{100, 40}, {100, 40, false}, {100, 40}},
     0,
     Pivot::TopLeft,
     {10, 0},
     TableLayout::Direction::Down,
     true,
     {{50, -20}, {0, 0}, {160, -20}}},
    {"hidden cell keeps its place without hideInactive",
     {{100, 40}, {100, 40, false}, {100, 40}},
     0,
     Pivot::TopLeft,
     {10, 0},
     TableLayout::Direction::Down,
     false,
     {{50, -20}, {160, -20}, {270, -20}}},
    {"centred pair",
     {{100, 40}, {100, 40}},
     0,
     Pivot::Center,
     {10, 0},
     TableLayout::Direction::Down,
     true,
     {{-55, 0}, {55, 0}}},
    {"centred single cell of a pair",
     {{100, 40, false}, {100, 40}},
     0,
     Pivot::Center,
     {10, 0},
     TableLayout::Direction::Down,
     true,
     {{0, 0}, {0, 0}}},
    {"two columns take their widest cell, rows their highest",
     {{100, 20}, {40, 60}, {60, 20}, {20, 20}},
     2,
     Pivot::TopLeft,
     {0, 5},
     TableLayout::Direction::Down,
     true,
     {{50, -10}, {120, -30}, {30, -75}, {110, -75}}},
    {"rows going up",
     {{20, 20}, {20, 20}, {20, 20}},
     1,
     Pivot::BottomLeft,
     {0, 2},
     TableLayout::Direction::Up,
     true,
     {{10, 10}, {10, 32}, {10, 54}}},
};

// GoogleTest finds this overload through the namespace of LayoutCase and prints the case name in
// failures instead of raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TableLayoutTest : public ToolkitTest, public ::testing::WithParamInterface<LayoutCase> {};

}  // namespace

TEST_P(TableLayoutTest, ArrangesVisibleChildren) {
    const LayoutCase& c = GetParam();
    auto* table = GameObject::Create("Table");
    auto* layout = table->AddComponent<TableLayout>();
    layout->columns = c.columns;
    layout->pivot = c.pivot;
    layout->padding = c.padding;
    layout->direction = c.direction;
    layout->hideInactive = c.hideInactive;
    std::vector<GameObject*> cells;
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
        auto* cell = GameObject::Create("cell" + std::to_string(i), table);
        cell->transform().SetLocalPosition({0, 0, 7});  // z must survive the layout
        cell->AddComponent<Widget>()->SetDimensions(c.cells[i].width, c.cells[i].height);
        cell->SetActive(c.cells[i].active);
        cells.push_back(cell);
    }
    layout->Reposition();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!c.cells[i].active && c.hideInactive) continue;  // a hidden cell is not placed
        const Vector3 p = cells[i]->transform().localPosition();
        EXPECT_FLOAT_EQ(p.x, c.expected[i].x) << "cell " << i;
        EXPECT_FLOAT_EQ(p.y, c.expected[i].y) << "cell " << i;
        EXPECT_FLOAT_EQ(p.z, 7) << "cell " << i;
    }
}

// Test names may hold only letters, digits and underscores and must be unique, so "centred pair"
// becomes "centred_pair". Two case names that differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Layouts, TableLayoutTest, ::testing::ValuesIn(kCases), [](const auto& row) {
    std::string n = row.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// A cell's size comes from the widgets below it (scaled), not from the child object alone,
// and showing a hidden cell again and laying out closes the row up.
TEST_F(ToolkitTest, TableMeasuresNestedScaledWidgetsAndRelaysAfterVisibilityChanges) {
    auto* table = GameObject::Create("Table");
    auto* layout = table->AddComponent<TableLayout>();
    // Without padding the expected positions follow from the cell sizes alone.
    layout->padding = {0, 0};
    auto* a = GameObject::Create("a", table);
    auto* inner = GameObject::Create("inner", a);
    // Doubles the 30 x 10 widget to 60 x 20 as seen from `a`, which has no widget of its own.
    inner->transform().SetLocalScale({2, 2, 1});
    auto* w = inner->AddComponent<Widget>();
    w->SetDimensions(30, 10);
    w->SetPivot(Pivot::TopLeft);
    auto* b = GameObject::Create("b", table);
    b->AddComponent<Widget>()->SetDimensions(20, 20);

    layout->Reposition();
    EXPECT_FLOAT_EQ(a->transform().localPosition().x, 0);   // its widget starts at its origin
    EXPECT_FLOAT_EQ(b->transform().localPosition().x, 70);  // 60 wide after scaling, then half of 20

    a->SetActive(false);
    layout->Reposition();
    // With `a` hidden, b takes the first column and its centre lies at half its width of 20.
    EXPECT_FLOAT_EQ(b->transform().localPosition().x, 10);
    a->SetActive(true);
    layout->Reposition();
    EXPECT_FLOAT_EQ(b->transform().localPosition().x, 70);
}

TEST_F(ToolkitTest, TableSortsAndLaysOutOnStartAndOnRequest) {
    auto* table = GameObject::Create("Table");
    auto* layout = table->AddComponent<TableLayout>();
    // z is created before a, so child order and alphabetic order give different positions.
    layout->sorting = TableLayout::Sorting::Alphabetic;
    int layouts = 0;
    layout->onReposition = [&] { ++layouts; };
    auto* z = GameObject::Create("z", table);
    z->AddComponent<Widget>()->SetDimensions(10, 10);
    auto* a = GameObject::Create("a", table);
    a->AddComponent<Widget>()->SetDimensions(10, 10);

    engine().StepFrames(1, 0.02f);  // Start lays out once
    EXPECT_EQ(layouts, 1);
    EXPECT_FLOAT_EQ(a->transform().localPosition().x, 5);
    EXPECT_FLOAT_EQ(z->transform().localPosition().x, 15);

    // Changing the sorting alone triggers no layout; the new order shows only after the request
    // below, when z moves from 15 back to 5.
    layout->sorting = TableLayout::Sorting::None;
    engine().StepFrames(1, 0.02f);
    EXPECT_EQ(layouts, 1);  // nothing asked for a layout
    layout->repositionNow = true;
    engine().StepFrames(1, 0.02f);
    EXPECT_EQ(layouts, 2);
    EXPECT_FLOAT_EQ(z->transform().localPosition().x, 5);
    // The request is good for one layout: carrying it out clears the flag.
    EXPECT_FALSE(layout->repositionNow);
}
