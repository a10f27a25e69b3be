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
    c.Function("Get", [](GameObject* go) -> T* { return go ? go->GetComponent<T>() : nullptr; })
        .Function("Add", [](GameObject& go) { return go.AddComponent<T>(); });
    ScriptObjectTypes::Register<T>();
}

// sprite:OnFill(): rebuilds the widget's geometry now through its fill hook; returns the
// number of vertices it holds.
template <class T>
int FillNow(T& sprite) {
    sprite.MarkAsChanged();
    sprite.UpdateGeometry();
    return static_cast<int>(sprite.geometry().verts.size());
}

void BindToolkit(script::LuaState& lua) {
    lua.Class<Vector2>("Vector2")
        .Field("x", &Vector2::x)
        .Field("y", &Vector2::y)
        .Constructor([](std::optional<float> x, std::optional<float> y) { return Vector2{x.value_or(0), y.value_or(0)}; });

    auto widget = lua.Class<Widget>("Widget");
    widget.Property("gameObject", [](Widget& w) { return w.gameObject(); })
        .Property("width", &Widget::width, &Widget::SetWidth)
        .Property("height", &Widget::height, &Widget::SetHeight)
        .Property("depth", &Widget::depth, &Widget::SetDepth)
        .Property("alpha", &Widget::alpha, &Widget::SetAlpha)
        .Property("finalAlpha", &Widget::finalAlpha)
        .Method("SetDimensions", &Widget::SetDimensions)
        .Method("MarkAsChanged", &Widget::MarkAsChanged);
    GetAndAdd(widget);

    auto label = lua.Class<Label>("Label");
    label.Base<Widget>()
        .Property("text", [](Label& l) { return l.text(); }, [](Label& l, const std::string& t) { l.SetText(t); })
        .Property("fontSize", &Label::fontSize, &Label::SetFontSize)
        .Property("overflowMethod", &Label::overflowMethod, &Label::SetOverflow);
    GetAndAdd(label);
    lua.Enum("Overflow")
        .Value("ShrinkContent", toolkit::Overflow::ShrinkContent)
        .Value("ClampContent", toolkit::Overflow::ClampContent)
        .Value("ResizeFreely", toolkit::Overflow::ResizeFreely)
        .Value("ResizeHeight", toolkit::Overflow::ResizeHeight);

    auto sprite = lua.Class<SpriteWidget>("SpriteWidget");
    sprite.Base<Widget>()
        .Property("spriteName", [](SpriteWidget& s) { return s.spriteName(); },
                  [](SpriteWidget& s, const std::string& n) { s.SetSpriteName(n); })
        .Property("flip", &SpriteWidget::flip, &SpriteWidget::SetFlip)
        .Property("type", &SpriteWidget::type, &SpriteWidget::SetType)
        .Property("centerType", &SpriteWidget::centerType, &SpriteWidget::SetCenterType)
        .Property("pixelSize", &SpriteWidget::pixelSize, &SpriteWidget::SetPixelSize);
    GetAndAdd(sprite);
    lua.Enum("Flip")
        .Value("Nothing", toolkit::Flip::Nothing)
        .Value("Horizontally", toolkit::Flip::Horizontally)
        .Value("Vertically", toolkit::Flip::Vertically)
        .Value("Both", toolkit::Flip::Both);
    lua.Enum("SpriteType")
        .Value("Simple", toolkit::SpriteType::Simple)
        .Value("Sliced", toolkit::SpriteType::Sliced)
        .Value("Tiled", toolkit::SpriteType::Tiled)
        .Value("Filled", toolkit::SpriteType::Filled);

    auto panel = lua.Class<Panel>("Panel");
    panel.Property("gameObject", [](Panel& p) { return p.gameObject(); })
        .Property("clipOffset", [](Panel& p) { return p.clipOffset(); }, &Panel::SetClipOffset)
        .Method("GetViewSize", &Panel::GetViewSize);
    GetAndAdd(panel);

    // The drag movement API: view:Press(true), view:Drag(Vector2), view:Press(false).
    auto scroll = lua.Class<ScrollView>("ScrollView");
    scroll.Property("gameObject", [](ScrollView& s) { return s.gameObject(); })
        .Field("restrictWithinPanel", &ScrollView::restrictWithinPanel)
        .Property("dragging", &ScrollView::dragging)
        .Method("Press", &ScrollView::Press)
        .Method("Drag", &ScrollView::Drag)
        .Method("MoveRelative", &ScrollView::MoveRelative)
        .Method("RestrictWithinBounds", &ScrollView::RestrictWithinBounds);
    GetAndAdd(scroll);

    auto camera = lua.Class<Camera>("Camera");
    camera.Property("gameObject", [](Camera& c) { return c.gameObject(); })
        .Field("orthographicSize", &Camera::orthographicSize)
        .Field("pixelWidth", &Camera::pixelWidth)
        .Field("pixelHeight", &Camera::pixelHeight)
        .Method("WorldToScreenPoint", &Camera::WorldToScreenPoint)
        .Method("ScreenToWorldPoint", &Camera::ScreenToWorldPoint);
    GetAndAdd(camera);
}

// The members both grids share; the line fields differ by name.
template <class T>
void GridMembers(script::ClassBinder<T>& c) {
    c.Property("gameObject", [](T& g) { return g.gameObject(); })
        .Property("CellWidth", [](T& g) { return g.CellWidth; }, [](T& g, float v) { g.CellWidth = v; })
        .Property("CellHeight", [](T& g) { return g.CellHeight; }, [](T& g, float v) { g.CellHeight = v; })
        // A function called with (cell object, wrap index, real index); nil clears it. Give
        // BindCallback(func, self) to have self passed first.
        .Property(
            "OnItemUpdate",
            [](T& g) -> std::optional<LuaFunctionRef> {
                if (auto ref = std::static_pointer_cast<LuaFunctionRef>(g.OnItemUpdateSource)) return *ref;
                return std::nullopt;
            },
            [](T& g, std::optional<LuaFunctionRef> func) {
                if (!func || !func->IsValid()) {
                    g.OnItemUpdate = nullptr;
                    g.OnItemUpdateSource.reset();
                    return;
                }
                auto ref = std::make_shared<LuaFunctionRef>(std::move(*func));
                // A raising OnItemUpdate is logged; the grid goes on with its other cells.
                g.OnItemUpdate = [ref](GameObject* go, int wrapIndex, int realIndex) {
                    ScriptCall::Run("OnItemUpdate", [&] { ref->Call(go, wrapIndex, realIndex); });
                };
                g.OnItemUpdateSource = ref;
            })
        // The members below are declared by the grids' common base; lambdas on T keep the
        // binding on T itself.
        .Property("ScrollViewSize", [](T& g) { return g.ScrollViewSize(); })
        .Property("NeedCellCount", [](T& g) { return g.NeedCellCount(); })
        .Property("IsFull", [](T& g) { return g.IsFull(); })
        .Method("SortBasedOnScrollMovement", [](T& g) { g.SortBasedOnScrollMovement(); })
        .Method("ResetChildPosition", [](T& g) { g.ResetChildPosition(); })
        .Method("WrapContent", [](T& g) { g.WrapContent(); })
        .Method("ForceUpdateItems", [](T& g) { g.ForceUpdateItems(); });
    GetAndAdd(c);
}

void BindComponents(script::LuaState& lua) {
    auto vertical = lua.Class<WrapVerticalGrid>("WrapVerticalGrid");
    vertical.Field("ColumnLimit", &WrapVerticalGrid::ColumnLimit)
        .Field("NeedRow", &WrapVerticalGrid::NeedRow)
        .Field("MaxRow", &WrapVerticalGrid::MaxRow);
    GridMembers(vertical);

    auto horizontal = lua.Class<WrapHorizontalGrid>("WrapHorizontalGrid");
    horizontal.Field("RowLimit", &WrapHorizontalGrid::RowLimit)
        .Field("NeedColumn", &WrapHorizontalGrid::NeedColumn)
        .Field("MaxColumn", &WrapHorizontalGrid::MaxColumn);
    GridMembers(horizontal);

    auto inverse = lua.Class<InverseSlicedSprite>("InverseSlicedSprite");
    inverse.Base<SpriteWidget>()
        .Property("FillWidth", &InverseSlicedSprite::FillWidth)
        .Property("FillHeight", &InverseSlicedSprite::FillHeight)
        .Method("OnFill", &FillNow<InverseSlicedSprite>);
    GetAndAdd(inverse);

    auto scrolling = lua.Class<ScrollingSprite>("ScrollingSprite");
    scrolling.Base<SpriteWidget>()
        .Field("MoveSpeed", &ScrollingSprite::MoveSpeed)
        .Field("OffsetScale", &ScrollingSprite::OffsetScale)
        .Property("Moving", &ScrollingSprite::Moving, &ScrollingSprite::SetMoving)
        .Method("OnFill", &FillNow<ScrollingSprite>);
    GetAndAdd(scrolling);

    lua.Enum("HorizontalSide")
        .Value("None", PositionAdapter::HorizontalSide::None)
        .Value("Left", PositionAdapter::HorizontalSide::Left)
        .Value("Right", PositionAdapter::HorizontalSide::Right);
    lua.Enum("VerticalSide")
        .Value("None", PositionAdapter::VerticalSide::None)
        .Value("Top", PositionAdapter::VerticalSide::Top)
        .Value("Bottom", PositionAdapter::VerticalSide::Bottom);
    auto adapter = lua.Class<PositionAdapter>("PositionAdapter");
    adapter.Property("gameObject", [](PositionAdapter& a) { return a.gameObject(); })
        .Field("HorizontalConstraint", &PositionAdapter::HorizontalConstraint)
        .Field("HorizontalDistance", &PositionAdapter::HorizontalDistance)
        .Field("VerticalConstraint", &PositionAdapter::VerticalConstraint)
        .Field("VerticalDistance", &PositionAdapter::VerticalDistance)
        .Property("RootCamera", [](PositionAdapter& a) { return a.RootCamera.Get(); },
                  [](PositionAdapter& a, Camera* c) { a.RootCamera = c; })
        .Field("left", &PositionAdapter::left)
        .Field("right", &PositionAdapter::right)
        .Field("bottom", &PositionAdapter::bottom)
        .Field("top", &PositionAdapter::top)
        .Method("SetHorizontalConstraint", &PositionAdapter::SetHorizontalConstraint)
        .Method("SetVerticalConstraint", &PositionAdapter::SetVerticalConstraint)
        .Method("RefreshPosition", &PositionAdapter::RefreshPosition)
        .Function("RefreshAllPositions", &PositionAdapter::RefreshAllPositions);
    GetAndAdd(adapter);

    auto bubble = lua.Class<ScalableDialogItem>("ScalableDialogItem");
    bubble.Property("gameObject", [](ScalableDialogItem& d) { return d.gameObject(); })
        .Property("BG", [](ScalableDialogItem& d) { return d.BG.Get(); }, [](ScalableDialogItem& d, Widget* w) { d.BG = w; })
        .Property("Text", [](ScalableDialogItem& d) { return d.Text.Get(); },
                  [](ScalableDialogItem& d, Label* l) { d.Text = l; })
        .Property("DownArrow", [](ScalableDialogItem& d) { return d.DownArrow.Get(); },
                  [](ScalableDialogItem& d, Widget* w) { d.DownArrow = w; })
        .Property("UpArrow", [](ScalableDialogItem& d) { return d.UpArrow.Get(); },
                  [](ScalableDialogItem& d, Widget* w) { d.UpArrow = w; })
        .Field("MaxWidth", &ScalableDialogItem::MaxWidth)
        .Field("MinWidth", &ScalableDialogItem::MinWidth)
        .Field("SizeGap", &ScalableDialogItem::SizeGap)
        .Method("MeasureText", &ScalableDialogItem::MeasureText);
    GetAndAdd(bubble);
}

}  // namespace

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
}

}  // namespace brimble
