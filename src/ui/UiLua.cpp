/*
 * Exposes the toolkit's widgets and the UI components to Lua as classes, enums and one global
 * function. BindUi runs BindToolkit before BindComponents, because the sprite components name
 * SpriteWidget as their base and the adapter and bubble hand out Camera, Widget and Label objects.
 * GetAndAdd gives the component classes their Get and Add functions, GridMembers puts the same
 * members on both grids, and FillNow backs OnFill. Calls run from Lua into the C++ objects; the
 * path back is OnItemUpdate, where a grid holds a Lua function and calls it as its cells are
 * recycled or refreshed.
 */
#include "ui/UiLua.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "framework/LuaBridge.h"
#include "platform/engine/Camera.h"
#include "platform/engine/GameObject.h"
#include "platform/script/LuaState.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/SpriteWidget.h"
#include "ui/InverseSlicedSprite.h"
#include "ui/PositionAdapter.h"
#include "ui/ScalableDialogItem.h"
#include "ui/ScrollingSprite.h"
#include "ui/WrapHorizontalGrid.h"
#include "ui/WrapVerticalGrid.h"

namespace brimble {

using engine::Camera;
using engine::GameObject;
using engine::Vector2;
using engine::Vector3;
using script::LuaFunctionRef;
using toolkit::Label;
using toolkit::Panel;
using toolkit::ScrollView;
using toolkit::SpriteWidget;
using toolkit::Widget;

namespace {

// T.Get(gameObject): the object's T, or nil. T.Add(gameObject): a new T on the object.
template <class T>
void GetAndAdd(script::ClassBinder<T>& c) {
    // Get takes a pointer and tests it, so a nil object gives nil and not an error. Add takes a
    // reference and has no such test: it needs a real object. Add does not look for a component
    // that is already there, so a script that wants one of a kind calls Get first.
    c.Function(
         "Get", [](GameObject* go) -> T* { return go ? go->GetComponent<T>() : nullptr; },
         "T.Get(gameObject): the object's component of this class, or nil.")
        .Function(
            "Add", [](GameObject& go) { return go.AddComponent<T>(); },
            "T.Add(gameObject): a new component of this class on the object.");
    // Binding a class and entering it in ScriptObjectTypes are separate steps. A component class
    // that is bound without going through this helper misses the entry.
    ScriptObjectTypes::Register<T>();
}

// sprite:OnFill(): rebuilds the widget's geometry now through its fill hook; returns the
// number of vertices it holds.
template <class T>
int FillNow(T& sprite) {
    // The mark has to come before the update, so that UpdateGeometry finds the widget changed and
    // the vertex count belongs to the present state, not to an earlier build.
    sprite.MarkAsChanged();
    sprite.UpdateGeometry();
    return static_cast<int>(sprite.geometry().verts.size());
}

void BindToolkit(script::LuaState& lua) {
    // Both arguments are optional, so a missing part becomes 0: Vector2.New(5) is (5, 0) and
    // Vector2.New() is (0, 0).
    lua.Class<Vector2>("Vector2", "A 2D point or size (x, y), copied by value.")
        .Field("x", &Vector2::x, "x.")
        .Field("y", &Vector2::y, "y.")
        .Constructor(
            [](std::optional<float> x, std::optional<float> y) {
                return Vector2{x.value_or(0), y.value_or(0)};
            },
            "Vector2.New([x], [y]): missing parts are 0.");

    // The binder is kept in a named variable because GetAndAdd takes a non-const reference, to
    // which a temporary cannot bind. The other component classes below follow the same pattern:
    // bind the members, then pass the binder on.
    auto widget = lua.Class<Widget>("Widget", "The base of the UI widgets: size, depth and alpha.");
    // finalAlpha is given a getter and no setter, as it is a result of this widget's alpha and its
    // parents'. A script changes alpha instead.
    widget
        .Property(
            "gameObject", [](Widget& w) { return w.gameObject(); }, "The object the component is on.")
        .Property("width", &Widget::width, &Widget::SetWidth, "Width in pixels.")
        .Property("height", &Widget::height, &Widget::SetHeight, "Height in pixels.")
        .Property("depth", &Widget::depth, &Widget::SetDepth, "Drawing order among the panel's widgets (higher on top).")
        .Property("alpha", &Widget::alpha, &Widget::SetAlpha, "Its own opacity, 0 to 1.")
        .Property("finalAlpha", &Widget::finalAlpha, "The opacity with the parents' applied.")
        .Method("SetDimensions", &Widget::SetDimensions, "w:SetDimensions(width, height): sets both at once.")
        .Method("MarkAsChanged", &Widget::MarkAsChanged,
                "w:MarkAsChanged(): its geometry is rebuilt before it is next drawn.");
    GetAndAdd(widget);

    auto label = lua.Class<Label>("Label", "A text widget.");
    // Base<Widget>() names a class bound above, which is where a label gets width, depth, alpha
    // and gameObject from; just the text members are listed here. Add a member that suits all
    // widgets to Widget, not here.
    label.Base<Widget>()
        .Property(
            "text", [](Label& l) { return l.text(); }, [](Label& l, const std::string& t) { l.SetText(t); },
            "The text shown.")
        .Property("fontSize", &Label::fontSize, &Label::SetFontSize, "Font size in pixels.")
        .Property("overflowMethod", &Label::overflowMethod, &Label::SetOverflow,
                  "What a text too large for the widget does (Overflow).");
    GetAndAdd(label);
    // These are the values a script gives to overflowMethod. The list is written out by hand, so a
    // new enumerator of toolkit::Overflow has no name in Lua until it is added here; the same
    // holds for the other enums in this file.
    lua.Enum("Overflow", "How a label handles text that does not fit.")
        .Value("ShrinkContent", toolkit::Overflow::ShrinkContent)
        .Value("ClampContent", toolkit::Overflow::ClampContent)
        .Value("ResizeFreely", toolkit::Overflow::ResizeFreely)
        .Value("ResizeHeight", toolkit::Overflow::ResizeHeight)
        .Closed<toolkit::Overflow>();

    auto sprite = lua.Class<SpriteWidget>("SpriteWidget", "A widget that draws a sprite of its atlas.");
    sprite.Base<Widget>()
        .Property(
            "spriteName", [](SpriteWidget& s) { return s.spriteName(); },
            [](SpriteWidget& s, const std::string& n) { s.SetSpriteName(n); }, "The sprite's name in the atlas.")
        .Property("flip", &SpriteWidget::flip, &SpriteWidget::SetFlip, "Mirroring (Flip).")
        .Property("type", &SpriteWidget::type, &SpriteWidget::SetType, "How the sprite fills the widget (SpriteType).")
        .Property("centerType", &SpriteWidget::centerType, &SpriteWidget::SetCenterType,
                  "How the centre of a sliced sprite is drawn (CenterType).")
        .Property("pixelSize", &SpriteWidget::pixelSize, &SpriteWidget::SetPixelSize, "Scale of the sprite's pixels.");
    GetAndAdd(sprite);
    lua.Enum("Flip", "How a sprite widget is mirrored.")
        .Value("Nothing", toolkit::Flip::Nothing)
        .Value("Horizontally", toolkit::Flip::Horizontally)
        .Value("Vertically", toolkit::Flip::Vertically)
        .Value("Both", toolkit::Flip::Both)
        .Closed<toolkit::Flip>();
    lua.Enum("SpriteType", "How a sprite widget fills its rectangle.")
        .Value("Simple", toolkit::SpriteType::Simple)
        .Value("Sliced", toolkit::SpriteType::Sliced)
        .Value("Tiled", toolkit::SpriteType::Tiled)
        .Value("Filled", toolkit::SpriteType::Filled)
        .Closed<toolkit::SpriteType>();
    lua.Enum("CenterType", "How the centre of a sliced sprite is drawn.")
        .Value("Invisible", toolkit::CenterType::Invisible)
        .Value("Sliced", toolkit::CenterType::Sliced)
        .Value("Tiled", toolkit::CenterType::Tiled)
        .Closed<toolkit::CenterType>();

    auto panel = lua.Class<Panel>("Panel", "A UI panel: draws its widgets and clips them to its view.");
    // Panel, ScrollView and Camera name no script base, so gameObject has to be bound again on
    // each of them. A sprite or label gets it from Widget.
    panel
        .Property(
            "gameObject", [](Panel& p) { return p.gameObject(); }, "The object the component is on.")
        .Property(
            "clipOffset", [](Panel& p) { return p.clipOffset(); }, &Panel::SetClipOffset,
            "The offset of the clipped view (moved by scrolling).")
        .Method("GetViewSize", &Panel::GetViewSize, "p:GetViewSize(): the size of the clipped view, Vector2.");
    GetAndAdd(panel);

    // The drag movement API: view:Press(true), view:Drag(Vector2), view:Press(false).
    auto scroll = lua.Class<ScrollView>(
        "ScrollView", "A scroll view over a panel; moved by drags (view:Press(true), view:Drag(delta), view:Press(false)).");
    // restrictWithinPanel can be set by scripts, but a wrapping grid under this view writes it
    // too: WrapContent sets it at the end of a full pass, to true when some line had no valid
    // place to move to and to false otherwise. A value set by a script therefore lasts until the
    // next such pass.
    scroll
        .Property(
            "gameObject", [](ScrollView& s) { return s.gameObject(); }, "The object the component is on.")
        .Field("restrictWithinPanel", &ScrollView::restrictWithinPanel,
               "Whether the content is kept within the panel's view.")
        .Property("dragging", &ScrollView::dragging, "Whether a drag is in progress.")
        .Method("Press", &ScrollView::Press, "view:Press(pressed): starts (true) or ends (false) a drag.")
        .Method(
            "Drag", &ScrollView::Drag,
            "view:Drag(delta): moves the content by a drag of delta pixels; a delta that is no finite distance is an error.")
        .Method("MoveRelative", &ScrollView::MoveRelative,
                "view:MoveRelative(delta): moves the content by delta; a delta that is no finite distance is an error.")
        .Method("RestrictWithinBounds", &ScrollView::RestrictWithinBounds,
                "view:RestrictWithinBounds(): brings the content back within the view at once; true when it moved.");
    GetAndAdd(scroll);

    auto camera = lua.Class<Camera>("Camera", "The UI camera.");
    // The two conversions are meant as a pair: take a world position to the screen, shift it there
    // in pixels, and bring the result back to world space.
    camera
        .Property(
            "gameObject", [](Camera& c) { return c.gameObject(); }, "The object the component is on.")
        .Field("orthographicSize", &Camera::orthographicSize, "Half the view's height in world units.")
        .Field("pixelWidth", &Camera::pixelWidth, "The screen's width in pixels.")
        .Field("pixelHeight", &Camera::pixelHeight, "The screen's height in pixels.")
        .Method("WorldToScreenPoint", &Camera::WorldToScreenPoint,
                "cam:WorldToScreenPoint(position): the screen position of a world position.")
        .Method("ScreenToWorldPoint", &Camera::ScreenToWorldPoint,
                "cam:ScreenToWorldPoint(position): the world position of a screen position.");
    GetAndAdd(camera);
}

// The members both grids share; the line fields differ by name.
template <class T>
void GridMembers(script::ClassBinder<T>& c) {
    // The size setters just store the number and move no cell. The grid works out a cell's real
    // index from its position divided by the cell size, so after a change call ResetChildPosition
    // before anything that calls OnItemUpdate. For example, a cell left at y = -200 counts as row
    // 2 with CellHeight 100, but as row 4 once CellHeight is 50. The method lambdas do not catch
    // GridError: a line length of 0 leaves ResetChildPosition as an exception, while Start and
    // OnMove log it.
    c.Property(
         "gameObject", [](T& g) { return g.gameObject(); }, "The object the component is on.")
        .Property(
            "CellWidth", [](T& g) { return g.CellWidth; }, [](T& g, float v) { g.CellWidth = v; },
            "Width of a cell, pixels.")
        .Property(
            "CellHeight", [](T& g) { return g.CellHeight; }, [](T& g, float v) { g.CellHeight = v; },
            "Height of a cell, pixels.")
        .Property(
            "OnItemUpdate",
            [](T& g) -> std::optional<LuaFunctionRef> {
                // The cast is unchecked, so OnItemUpdateSource must hold a LuaFunctionRef or be
                // empty. The setter below keeps to that. C++ code that sets OnItemUpdate without
                // the source makes this getter answer nil, or an older function if one is still
                // stored.
                if (auto ref = std::static_pointer_cast<LuaFunctionRef>(g.OnItemUpdateSource)) return *ref;
                return std::nullopt;
            },
            [](T& g, std::optional<LuaFunctionRef> func) {
                // Nil and a reference that is no longer valid are treated alike. Both members are
                // cleared together, so that the getter cannot return a function the grid has
                // stopped calling.
                if (!func || !func->IsValid()) {
                    g.OnItemUpdate = nullptr;
                    g.OnItemUpdateSource.reset();
                    return;
                }
                // One shared reference serves both the callable and the source kept for the
                // getter. It also lets a callback replace OnItemUpdate while it runs: UpdateItem
                // calls a copy of the callable, and that copy still owns this reference until the
                // call returns.
                auto ref = std::make_shared<LuaFunctionRef>(std::move(*func));
                // A raising OnItemUpdate is logged; the grid goes on with its other cells.
                g.OnItemUpdate = [ref](GameObject* go, int wrapIndex, int realIndex) {
                    // Both indexes start at 0 and are passed on as they are, so a script that
                    // reads a Lua table from 1 has to add 1 itself. The wrap index stays with the
                    // cell, while the real index follows its position: with 3 columns, cell 0
                    // moved to row 4 is reported as (cell, 0, 12).
                    ScriptCall::Run("OnItemUpdate", [&] { ref->Call(go, wrapIndex, realIndex); });
                };
                // Stored last, next to the callable made from the same reference; the two have to
                // change together.
                g.OnItemUpdateSource = ref;
            },
            "A function called with (cell object, wrap index, real index); nil clears it. Give "
            "BindCallback(func, self) to have self passed first.")
        // The members below are declared by the grids' common base; lambdas on T keep the
        // binding on T itself.
        .Property(
            "ScrollViewSize", [](T& g) { return g.ScrollViewSize(); }, "The scroll view's visible size, Vector2.")
        .Property(
            "NeedCellCount", [](T& g) { return g.NeedCellCount(); }, "How many cells the grid keeps.")
        .Property(
            "IsFull", [](T& g) { return g.IsFull(); },
            "Whether the grid has at least NeedCellCount cells (the cells it recycles).")
        .Method(
            "SortBasedOnScrollMovement", [](T& g) { g.SortBasedOnScrollMovement(); },
            "g:SortBasedOnScrollMovement(): takes the cells again in the grid object's child order (not by "
            "position) and lays them out afresh; call it after adding, removing or reordering cells.")
        .Method(
            "ResetChildPosition", [](T& g) { g.ResetChildPosition(); },
            "g:ResetChildPosition(): lays the cells out from the start of the list again.")
        .Method(
            "WrapContent", [](T& g) { g.WrapContent(); },
            "g:WrapContent(): moves the cells that left the view to the other end, calling OnItemUpdate for each.")
        .Method(
            "ForceUpdateItems", [](T& g) { g.ForceUpdateItems(); },
            "g:ForceUpdateItems(): calls OnItemUpdate for every cell now.");
    // Get and Add are bound through the concrete grid type, so WrapVerticalGrid.Get does not look
    // for a horizontal grid, nor the other way round.
    GetAndAdd(c);
}

void BindComponents(script::LuaState& lua) {
    auto vertical = lua.Class<WrapVerticalGrid>(
        "WrapVerticalGrid",
        "A grid under a scroll view that recycles a fixed set of cells while the list scrolls vertically.");
    // The three numbers work together. With ColumnLimit 3 and NeedRow 6 the grid object needs 18
    // cells as children; with MaxRow 20 they serve rows 0 to 20, which is 63 places. MaxRow is
    // thus the row count less one, not the count. Writing these fields moves nothing: follow a new
    // ColumnLimit with ResetChildPosition.
    vertical.Field("ColumnLimit", &WrapVerticalGrid::ColumnLimit, "Cells per row.")
        .Field("NeedRow", &WrapVerticalGrid::NeedRow, "Rows of cells kept (the recycled set).")
        .Field("MaxRow", &WrapVerticalGrid::MaxRow, "The last row that holds content (inclusive); scrolling stops there.");
    GridMembers(vertical);

    auto horizontal = lua.Class<WrapHorizontalGrid>(
        "WrapHorizontalGrid",
        "A grid under a scroll view that recycles a fixed set of cells while the list scrolls horizontally.");
    // The vertical grid with its axes exchanged: cells fill a column from the top down before the
    // next column starts. With RowLimit 3, cell 4 is the second cell of column 1, at (CellWidth,
    // -CellHeight).
    horizontal.Field("RowLimit", &WrapHorizontalGrid::RowLimit, "Cells per column.")
        .Field("NeedColumn", &WrapHorizontalGrid::NeedColumn, "Columns of cells kept (the recycled set).")
        .Field("MaxColumn", &WrapHorizontalGrid::MaxColumn,
               "The last column that holds content (inclusive); scrolling stops there.");
    GridMembers(horizontal);

    auto inverse = lua.Class<InverseSlicedSprite>(
        "InverseSlicedSprite",
        "A sliced sprite whose centre piece keeps the sprite's own pixel size in the middle of the widget while the "
        "border pieces stretch to fill the rest (sliced normally on a mirrored axis); draws only with type Sliced.");
    // FillWidth and FillHeight have no setter, since they are measured from the sprite. To change
    // them a script picks another sprite through the inherited spriteName. OnFill goes through
    // FillNow, so it does a whole geometry update rather than a bare call of the hook.
    inverse.Base<SpriteWidget>()
        .Property("FillWidth", &InverseSlicedSprite::FillWidth,
                  "Width of the sprite inside its borders, atlas pixels (1 without a sprite).")
        .Property("FillHeight", &InverseSlicedSprite::FillHeight,
                  "Height of the sprite inside its borders, atlas pixels (1 without a sprite).")
        .Method("OnFill", &FillNow<InverseSlicedSprite>,
                "s:OnFill(): rebuilds the geometry now; returns the number of vertices.");
    GetAndAdd(inverse);

    auto scrolling = lua.Class<ScrollingSprite>("ScrollingSprite",
                                                "A sprite whose picture scrolls endlessly sideways within the widget.");
    // Moving is bound through SetMoving, while MoveSpeed and OffsetScale are written straight into
    // the object. Stopping and setting the speed to 0 are therefore different operations: Moving
    // still reads true with a speed of 0.
    scrolling.Base<SpriteWidget>()
        .Field("MoveSpeed", &ScrollingSprite::MoveSpeed,
               "Scrolling speed, local units per second (positive: the picture moves toward -x).")
        .Field("OffsetScale", &ScrollingSprite::OffsetScale, "Overlap of the two pieces, in the sprite's pixel sizes.")
        .Property("Moving", &ScrollingSprite::Moving, &ScrollingSprite::SetMoving, "Whether it scrolls.")
        .Method("OnFill", &FillNow<ScrollingSprite>,
                "s:OnFill(): rebuilds the geometry now; returns the number of vertices.");
    GetAndAdd(scrolling);

    // The two side enums are separate types although both have a None, so that a vertical side
    // such as Top is not among the choices for the horizontal constraint.
    lua.Enum("HorizontalSide", "The screen side a position adapter keeps its distance from.")
        .Value("None", PositionAdapter::HorizontalSide::None)
        .Value("Left", PositionAdapter::HorizontalSide::Left)
        .Value("Right", PositionAdapter::HorizontalSide::Right)
        .Closed<PositionAdapter::HorizontalSide>();
    lua.Enum("VerticalSide", "The screen side a position adapter keeps its distance from.")
        .Value("None", PositionAdapter::VerticalSide::None)
        .Value("Top", PositionAdapter::VerticalSide::Top)
        .Value("Bottom", PositionAdapter::VerticalSide::Bottom)
        .Closed<PositionAdapter::VerticalSide>();
    auto adapter = lua.Class<PositionAdapter>("PositionAdapter", "Keeps an object at a distance from a side of the screen.");
    // Writing a constraint or distance field just stores it; the object is placed again by
    // RefreshPosition or by one of the two Set methods, which take side and distance together.
    // RootCamera is held weakly, so it reads as nil once the camera is gone. RefreshAllPositions
    // is a function of the class, called with a dot and the root object, and is the call to make
    // after changing left, right, bottom or top.
    adapter
        .Property(
            "gameObject", [](PositionAdapter& a) { return a.gameObject(); }, "The object the component is on.")
        .Field("HorizontalConstraint", &PositionAdapter::HorizontalConstraint,
               "The side kept horizontally (HorizontalSide).")
        .Field("HorizontalDistance", &PositionAdapter::HorizontalDistance, "The distance from that side.")
        .Field("VerticalConstraint", &PositionAdapter::VerticalConstraint, "The side kept vertically (VerticalSide).")
        .Field("VerticalDistance", &PositionAdapter::VerticalDistance, "The distance from that side.")
        .Property(
            "RootCamera", [](PositionAdapter& a) { return a.RootCamera.Get(); },
            [](PositionAdapter& a, Camera* c) { a.RootCamera = c; }, "The camera whose view the sides are of.")
        .Field("left", &PositionAdapter::left,
               "The left side adapters keep to, screen pixels from the left edge (set by the scripts).")
        .Field("right", &PositionAdapter::right,
               "The right side adapters keep to, screen pixels from the left edge (set by the scripts).")
        .Field("bottom", &PositionAdapter::bottom,
               "The bottom side adapters keep to, screen pixels from the bottom edge (set by the scripts).")
        .Field("top", &PositionAdapter::top,
               "The top side adapters keep to, screen pixels from the bottom edge (set by the scripts).")
        .Method("SetHorizontalConstraint", &PositionAdapter::SetHorizontalConstraint,
                "a:SetHorizontalConstraint(side, distance): sets the side and distance and moves the object.")
        .Method("SetVerticalConstraint", &PositionAdapter::SetVerticalConstraint,
                "a:SetVerticalConstraint(side, distance): sets the side and distance and moves the object.")
        .Method("RefreshPosition", &PositionAdapter::RefreshPosition, "a:RefreshPosition(): places the object again.")
        .Function("RefreshAllPositions", &PositionAdapter::RefreshAllPositions,
                  "PositionAdapter.RefreshAllPositions(root): places every adapter on root's object and below it again "
                  "(after a screen change).");
    GetAndAdd(adapter);

    auto bubble = lua.Class<ScalableDialogItem>("ScalableDialogItem", "A dialog bubble that sizes itself to its text.");
    // The four widget slots are weak references: the bubble does not keep its parts alive, and a
    // slot whose widget is gone reads as nil. Text has to be a Label, while the other three accept
    // a plain Widget. Assigning a slot or a size limit stores the value without a new layout, so
    // set these first and then call MeasureText.
    bubble
        .Property(
            "gameObject", [](ScalableDialogItem& d) { return d.gameObject(); }, "The object the component is on.")
        .Property(
            "BG", [](ScalableDialogItem& d) { return d.BG.Get(); }, [](ScalableDialogItem& d, Widget* w) { d.BG = w; },
            "The background widget.")
        .Property(
            "Text", [](ScalableDialogItem& d) { return d.Text.Get(); }, [](ScalableDialogItem& d, Label* l) { d.Text = l; },
            "The label with the text.")
        .Property(
            "DownArrow", [](ScalableDialogItem& d) { return d.DownArrow.Get(); },
            [](ScalableDialogItem& d, Widget* w) { d.DownArrow = w; }, "The arrow widget below the bubble.")
        .Property(
            "UpArrow", [](ScalableDialogItem& d) { return d.UpArrow.Get(); },
            [](ScalableDialogItem& d, Widget* w) { d.UpArrow = w; }, "The arrow widget above the bubble.")
        .Field("MaxWidth", &ScalableDialogItem::MaxWidth, "The widest the bubble grows.")
        .Field("MinWidth", &ScalableDialogItem::MinWidth, "The narrowest the bubble becomes.")
        .Field("SizeGap", &ScalableDialogItem::SizeGap, "Space between the text and the bubble's edge.")
        .Method("MeasureText", &ScalableDialogItem::MeasureText,
                "d:MeasureText(text): sets the text and sizes the bubble to it now.");
    GetAndAdd(bubble);
}

}  // namespace

// Call this before running any script that uses these names. A class added to BindComponents can
// rely on the ones from BindToolkit, but not the reverse.
void BindUi(script::LuaState& lua) {
    BindToolkit(lua);
    BindComponents(lua);
    // BindCallback(func, self): a function that calls func(self, ...), for callbacks such as
    // a grid's OnItemUpdate that a script binds together with its table.
    lua.DoString(
        "function BindCallback(func, self)\n"
        "  assert(type(func) == 'function', 'BindCallback: a function expected')\n"
        "  return function(...) return func(self, ...) end\n"
        "end",
        "=(ui)");
    // A function defined in Lua source carries no help text, so it is documented separately here;
    // keep the text in step with the source above. The assert there runs when the callback is
    // bound, so a misspelled handler fails at that spot and not later during scrolling. With
    // BindCallback(f, t) as OnItemUpdate, a call with (cell, 0, 12) reaches f as (t, cell, 0, 12).
    lua.DocumentGlobal("BindCallback",
                       "(func, self) -> function: a function that calls func(self, ...), for callbacks such as a "
                       "grid's OnItemUpdate bound together with their table");
}

}  // namespace brimble
