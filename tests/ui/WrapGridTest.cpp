#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/SpriteWidget.h"
#include "ui/WrapHorizontalGrid.h"
#include "ui/WrapVerticalGrid.h"

using namespace brimble;
using namespace brimble::engine;
using toolkit::Panel;
using toolkit::ScrollView;

namespace {

struct Report {
    std::string cell;
    int wrap, real;
    bool operator==(const Report&) const = default;
};

// A clipping panel with a scroll view at the origin, showing `viewH` high from y = +viewH/2
// down (centre (0, 0)); the grid below it with `cells` children, each with a widget as high
// as a cell so the content has bounds.
template <class Grid>
struct Scene {
    GameObject* panelObject;
    Panel* panel;
    ScrollView* view;
    Grid* grid;
    std::vector<Report> reports;

    Scene(int cells, float viewW, float viewH, bool vertical = true) {
        panelObject = GameObject::Create("Panel");
        panel = panelObject->AddComponent<Panel>();
        panel->baseClipRegion = {0, 0, viewW, viewH};
        view = panelObject->AddComponent<ScrollView>();
        view->movement = vertical ? ScrollView::Movement::Vertical : ScrollView::Movement::Horizontal;
        view->restrictWithinPanel = false;
        auto* gridObject = GameObject::Create("Grid", panelObject);
        grid = gridObject->AddComponent<Grid>();
        for (int i = 0; i < cells; ++i) {
            auto* cell = GameObject::Create("cell" + std::to_string(i), gridObject);
            auto* w = cell->AddComponent<toolkit::Widget>();
            w->SetDimensions(100, 100);
        }
        grid->OnItemUpdate = [this](GameObject* go, int wrap, int real) { reports.push_back({go->name(), wrap, real}); };
    }
};

Vector3 Pos(WrapGrid* grid, int i) { return grid->cells()[static_cast<std::size_t>(i)]->localPosition(); }

}  // namespace

TEST_F(UiTest, VerticalGridLaysOutByListPositionAndReportsRealIndices) {
    Scene<WrapVerticalGrid> s(9, 480, 360);
    engine().StepFrames(1, 0.02f);  // Start: collected and laid out, nothing reported
    EXPECT_TRUE(s.reports.empty());
    EXPECT_EQ(Pos(s.grid, 8), (Vector3{0, -240, 0}));
    EXPECT_EQ(Pos(s.grid, 5), (Vector3{120, -120, 0}));
    s.grid->ForceUpdateItems();
    ASSERT_EQ(s.reports.size(), 9u);
    EXPECT_EQ(s.reports[5], (Report{"cell5", 5, 5}));
    EXPECT_EQ(s.grid->NeedCellCount(), 28);
    EXPECT_FALSE(s.grid->IsFull());
    EXPECT_EQ(s.grid->ScrollViewSize(), (Vector2{480, 360}));

    // The script reorders the children: the new child order counts, not the positions.
    auto* first = GameObject::Find("cell0");
    first->SetParent(nullptr);
    first->SetParent(s.grid->gameObject());         // cell0 is now the last child
    EXPECT_EQ(Pos(s.grid, 0), (Vector3{0, 0, 0}));  // not collected again yet
    s.grid->SortBasedOnScrollMovement();
    EXPECT_EQ(s.grid->cells()[0]->gameObject().name(), "cell1");
    EXPECT_EQ(s.grid->cells()[8]->gameObject().name(), "cell0");
    EXPECT_EQ(first->transform().localPosition(), (Vector3{0, -240, 0}));
}

TEST_F(UiTest, HorizontalGridLaysOutColumnsAndReportsRealIndices) {
    Scene<WrapHorizontalGrid> s(9, 360, 480, false);
    engine().StepFrames(1, 0.02f);
    EXPECT_EQ(Pos(s.grid, 5), (Vector3{120, -120, 0}));
    EXPECT_EQ(Pos(s.grid, 8), (Vector3{240, 0, 0}));
    s.grid->ForceUpdateItems();
    EXPECT_EQ(s.reports[5], (Report{"cell5", 5, 5}));
    EXPECT_EQ(s.reports[8], (Report{"cell8", 8, 8}));
}

TEST_F(UiTest, RealIndicesRoundHalvesToEven) {
    Scene<WrapVerticalGrid> s(1, 480, 360);
    engine().StepFrames(1, 0.02f);
    const struct {
        Vector3 at;
        int real;
    } cases[] = {
        {{60, 0, 0}, 0},       // 0.5 -> 0
        {{180, 0, 0}, 2},      // 1.5 -> 2
        {{0, -60, 0}, 0},      // row -0.5 -> -0 -> 0
        {{0, -180, 0}, 8},     // row -1.5 -> -2: real 8
        {{300, -300, 0}, 10},  // column 2.5 -> 2, row -2.5 -> -2
    };
    for (const auto& c : cases) {
        s.reports.clear();
        s.grid->cells()[0]->SetLocalPosition(c.at);
        s.grid->ForceUpdateItems();
        ASSERT_EQ(s.reports.size(), 1u);
        EXPECT_EQ(s.reports[0].real, c.real) << c.at.x << "," << c.at.y;
    }
}

TEST_F(UiTest, VerticalGridMovesAGroupOnlyPastItsStrictExtent) {
    // NeedRow 7, ColumnLimit 4, 28 cells, MaxRow 20: extents.y = 420, span.y = 840.
    Scene<WrapVerticalGrid> s(28, 480, 360);
    s.grid->MaxRow = 20;
    engine().StepFrames(1, 0.02f);
    s.view->Drag({0, 420});  // centre 420 below group 0: d = 420, not more
    EXPECT_TRUE(s.reports.empty());
    EXPECT_EQ(Pos(s.grid, 0).y, 0);
    s.view->Drag({0, 1});
    ASSERT_EQ(s.reports.size(), 4u);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(s.reports[static_cast<std::size_t>(j)], (Report{"cell" + std::to_string(j), j, 28 + j}));
        EXPECT_EQ(Pos(s.grid, j), (Vector3{120.0f * static_cast<float>(j), -840, 0}));
    }
    EXPECT_EQ(Pos(s.grid, 4).y, -120);  // the next group stays
    EXPECT_FALSE(s.view->restrictWithinPanel);
}

TEST_F(UiTest, RefusedGroupsTurnTheRestrictionOnUntilACallRefusesNone) {
    Scene<WrapVerticalGrid> s(28, 480, 360);
    s.grid->MaxRow = 20;
    engine().StepFrames(1, 0.02f);
    // Pulled down past the top: the last group would go to row -1.
    s.view->Drag({0, -1});
    EXPECT_TRUE(s.reports.empty());
    EXPECT_TRUE(s.view->restrictWithinPanel);
    EXPECT_EQ(Pos(s.grid, 24).y, -720);
    // At rest over row 0 the last group is refused as well: the flag stays on.
    s.view->Drag({0, 1});
    EXPECT_TRUE(s.view->restrictWithinPanel);
    // Scrolled to where every group is within range: nothing moves, nothing is refused.
    s.view->Drag({0, 360});
    EXPECT_TRUE(s.reports.empty());
    EXPECT_FALSE(s.view->restrictWithinPanel);

    // A list that fits in the cells (NeedRow >= MaxRow): nothing at all, flag untouched.
    s.grid->MaxRow = 7;
    s.view->restrictWithinPanel = true;
    s.view->Drag({0, 2000});
    EXPECT_TRUE(s.reports.empty());
    EXPECT_TRUE(s.view->restrictWithinPanel);
}

TEST_F(UiTest, MaxRowIsInclusiveAndAnEmptyCallbackStillMovesCells) {
    Scene<WrapVerticalGrid> s(28, 480, 360);
    s.grid->MaxRow = 8;
    engine().StepFrames(1, 0.02f);
    s.view->Drag({0, 421 + 120});  // groups 0 and 1 to rows 7 and 8
    ASSERT_EQ(s.reports.size(), 8u);
    EXPECT_EQ(s.reports.back().real, 35);  // (8 + 1) x 4 - 1
    s.reports.clear();
    s.view->Drag({0, 120});  // group 2 would go to row 9
    EXPECT_TRUE(s.reports.empty());
    EXPECT_TRUE(s.view->restrictWithinPanel);

    // No callback: the cells move all the same.
    s.grid->MaxRow = 20;
    s.grid->OnItemUpdate = nullptr;
    s.view->Drag({0, 1});
    EXPECT_EQ(Pos(s.grid, 8).y, -1080);  // row 2 to row 9
    EXPECT_TRUE(s.reports.empty());
}

TEST_F(UiTest, HorizontalGridWrapsColumnsAlongX) {
    // RowLimit 4, NeedColumn 7, 28 cells: extents.x = 420.
    Scene<WrapHorizontalGrid> s(28, 360, 480, false);
    s.grid->MaxColumn = 20;
    engine().StepFrames(1, 0.02f);
    s.view->Drag({-421, 0});  // content moves left: the centre lies 421 right of column 0
    ASSERT_EQ(s.reports.size(), 4u);
    EXPECT_EQ(s.reports[0], (Report{"cell0", 0, 28}));
    EXPECT_EQ(s.reports[3], (Report{"cell3", 3, 31}));
    EXPECT_EQ(Pos(s.grid, 3), (Vector3{840, -360, 0}));
    s.reports.clear();
    s.view->Drag({421 + 1, 0});  // back: the group returns to column 0, the last one is refused
    ASSERT_EQ(s.reports.size(), 4u);
    EXPECT_EQ(s.reports[0].real, 0);
    EXPECT_EQ(Pos(s.grid, 27).x, 720);
    EXPECT_TRUE(s.view->restrictWithinPanel);
}

TEST_F(UiTest, DragScrollOfAHundredEntriesReportsEachIndexWhenItsRowComesIntoRange) {
    // 100 entries in rows of 4: rows 0 to 24. The view shows 3 rows; 7 rows of cells recycle.
    Scene<WrapVerticalGrid> s(28, 480, 360);
    s.grid->MaxRow = 24;
    const float extent = 3.5f * 120;
    engine().StepFrames(1, 0.02f);
    s.grid->ForceUpdateItems();
    std::map<int, int> firstSeenAtStep;
    for (const auto& r : s.reports) firstSeenAtStep.emplace(r.real, 0);
    s.reports.clear();

    // Scroll to the end in drag steps of 7 units, then back to the top.
    auto step = [&](float dy, int n, int stepIndex) {
        s.view->Drag({0, dy});
        const float centre = -s.panelObject->transform().localPosition().y;
        for (const auto& r : s.reports) {
            ASSERT_GE(r.real, 0);
            ASSERT_LE(r.real, 99) << "past MaxRow";
            const float y = s.grid->cells()[static_cast<std::size_t>(r.wrap)]->localPosition().y;
            // A moved cell lands inside the visible range of the recycled rows, and shows
            // the row it stands at.
            EXPECT_LE(std::fabs(y - centre), extent) << "index " << r.real << " at step " << n;
            EXPECT_EQ(r.real / 4, static_cast<int>(std::lround(-y / 120)));
            firstSeenAtStep.emplace(r.real, stepIndex);
        }
        s.reports.clear();
    };
    s.view->Press(true);
    int n = 0;
    for (; n < 400 && s.panelObject->transform().localPosition().y < 24 * 120; ++n) step(7, n, n + 1);
    ASSERT_EQ(firstSeenAtStep.size(), 100u);
    // Index k's row r = k div 4 first shows when the centre passes (r - 3.5) rows down: in
    // step order the indices come in row by row.
    int lastStep = 0;
    for (int k = 28; k < 100; k += 4) {
        EXPECT_GE(firstSeenAtStep[k], lastStep) << k;
        lastStep = firstSeenAtStep[k];
        for (int j = 1; j < 4; ++j) EXPECT_EQ(firstSeenAtStep[k + j], firstSeenAtStep[k]) << k + j;
    }
    // And back to the top: the rows above the last seven are reported again on the way.
    std::set<int> back;
    for (int m = 0; m < 400 && s.panelObject->transform().localPosition().y > 0; ++m) {
        s.view->Drag({0, -7});
        for (const auto& r : s.reports) {
            ASSERT_GE(r.real, 0);
            back.insert(r.real);
        }
        s.reports.clear();
    }
    EXPECT_EQ(*back.begin(), 0);
    EXPECT_EQ(back.size(), 72u);  // rows 17 down to 0; rows 18 to 24 were in the cells at the end
    s.view->Press(false);
}

TEST_F(UiTest, GridFaultsAreClearErrorsNotCrashes) {
    // ColumnLimit 0: the operations throw naming the field; the clipping-moved handler logs it.
    Scene<WrapVerticalGrid> s(8, 480, 360);
    s.grid->ColumnLimit = 0;
    s.grid->MaxRow = 20;
    engine().StepFrames(1, 0.02f);
    ASSERT_FALSE(logLines.empty());
    EXPECT_NE(logLines.back().find("ColumnLimit must be positive, is 0"), std::string::npos) << logLines.back();
    EXPECT_THROW(s.grid->ResetChildPosition(), GridError);
    EXPECT_THROW(s.grid->WrapContent(), GridError);
    EXPECT_THROW(s.grid->ForceUpdateItems(), GridError);
    logLines.clear();
    s.view->Drag({0, 500});
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("WrapVerticalGrid on 'Grid'"), std::string::npos) << logLines[0];

    // Missing row groups: 8 cells for 7 groups of 4; the missing groups are skipped.
    s.grid->ColumnLimit = 4;
    s.grid->SortBasedOnScrollMovement();
    s.view->Drag({0, 100});
    EXPECT_FALSE(s.reports.empty());  // the two groups that exist still wrap

    // No panel anywhere above: laid out at start, a warning, never wrapped.
    auto* lone = GameObject::Create("Lone");
    auto* grid = lone->AddComponent<WrapVerticalGrid>();
    grid->MaxRow = 20;
    for (int i = 0; i < 5; ++i) GameObject::Create("c", lone);
    logLines.clear();
    engine().StepFrames(1, 0.02f);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("no panel"), std::string::npos);
    EXPECT_EQ(Pos(grid, 4), (Vector3{0, -120, 0}));
    EXPECT_NO_THROW(grid->WrapContent());
    EXPECT_EQ(grid->ScrollViewSize(), (Vector2{}));

    // A cell that a script put far past every row (a row number beyond an int's range, either
    // way) is a group whose target row is refused, like any row outside 0 to MaxRow.
    for (float far : {-3e9f, 3e9f}) {
        Scene<WrapVerticalGrid> f(2, 100, 100);
        f.grid->ColumnLimit = 1;
        f.grid->NeedRow = 2;
        f.grid->MaxRow = 5;
        f.grid->CellHeight = 1;
        engine().StepFrames(1, 0.02f);
        f.grid->cells()[0]->SetLocalPosition({0, far, 0});
        f.grid->WrapContent();
        EXPECT_EQ(Pos(f.grid, 0), (Vector3{0, far, 0})) << far;
        EXPECT_TRUE(f.view->restrictWithinPanel) << far;
        EXPECT_TRUE(f.reports.empty()) << far;
    }

    // A destroyed cell is skipped.
    GameObject::DestroyImmediate(GameObject::Find("cell1"));
    s.reports.clear();
    s.grid->ForceUpdateItems();
    EXPECT_EQ(s.reports.size(), 7u);
}

TEST_F(UiTest, GridInstallsItsHandlerOnceAndReplacesAnEarlierOne) {
    Scene<WrapVerticalGrid> s(28, 480, 360);
    s.grid->MaxRow = 20;
    int earlier = 0;
    s.panel->onClipMove = [&](Panel*) { ++earlier; };
    engine().StepFrames(1, 0.02f);
    s.view->Drag({0, 421});
    EXPECT_EQ(earlier, 0);
    EXPECT_EQ(s.reports.size(), 4u);
}
