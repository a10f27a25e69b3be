/*
 * Lays out a fixed set of child cells in lines and, as the panel scrolls, moves lines that left
 * the view to the other end, so that a few cells can show a long list. Start finds the panel,
 * hooks its clip movement and takes the children in order; from then on each movement goes through
 * OnMove to WrapContent. A cell's position is the state that counts: RealIndexAt derives the list
 * index from it, and UpdateItem passes that to OnItemUpdate.
 */
#include "ui/WrapGrid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Transform.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/ScrollView.h"

namespace brimble {

using engine::GameObject;
using engine::Transform;
using engine::Vector2;
using engine::Vector3;

int RoundHalfToEven(double value) {
    // NaN and out-of-range values are dealt with before the cast, since converting them to int is
    // undefined. Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    if (std::isnan(value)) return 0;
    const double r = std::nearbyint(value);  // the default rounding mode sends halves to even
    if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(r);
}

// a / b rounded half to even; 0 when b is 0.
static int RoundedQuotient(float a, float b) { return b == 0 ? 0 : RoundHalfToEven(static_cast<double>(a / b)); }

toolkit::Panel* WrapGrid::panel() const { return _panel.Get(); }
toolkit::ScrollView* WrapGrid::scrollView() const { return _scrollView.Get(); }

Vector2 WrapGrid::ScrollViewSize() const {
    const toolkit::Panel* p = _panel.Get();
    return p ? p->GetViewSize() : Vector2{};
}

int WrapGrid::CheckedPerLine() const {
    const int n = perLine();
    if (n <= 0)
        throw GridError(std::string(typeName()) + "." + perLineName() + " must be positive, is " + std::to_string(n));
    return n;
}

Transform* WrapGrid::CellAt(std::size_t i) const {
    // A destroyed cell gives null but keeps its slot, so the indexes of the cells after it do not
    // shift.
    GameObject* go = _children[i].Get();
    return go && !go->destroyed() ? &go->transform() : nullptr;
}

std::vector<Transform*> WrapGrid::cells() const {
    std::vector<Transform*> out;
    out.reserve(_children.size());
    for (std::size_t i = 0; i < _children.size(); ++i) out.push_back(CellAt(i));
    return out;
}

void WrapGrid::Awake() { _transform = &transform(); }

void WrapGrid::Start() {
    toolkit::Panel* p = toolkit::Panel::Find(gameObject());
    _panel = p;
    _scrollView = p ? p->GetComponent<toolkit::ScrollView>() : nullptr;
    if (!p) {
        engine::Log::Warning(std::string(typeName()) + " on '" + gameObject()->name() +
                             "': no panel on the object or an ancestor; the cells are laid out but never wrapped");
    } else {
        // The handler goes on the panel of the scroll view's object (the panel found); it
        // replaces any earlier one.
        engine::WeakRef<WrapGrid> self(this);
        // The panel can outlive the grid, so the handler holds a weak reference and does nothing
        // once the grid is gone.
        p->onClipMove = [self](toolkit::Panel* moved) {
            if (WrapGrid* grid = self.Get()) grid->OnMove(moved);
        };
    }
    try {
        SortBasedOnScrollMovement();
    } catch (const GridError& e) {
        engine::Log::Error(std::string(typeName()) + " on '" + gameObject()->name() + "': " + e.what());
    }
}

void WrapGrid::OnDestroy() {
    OnItemUpdate = nullptr;
    OnItemUpdateSource.reset();
}

void WrapGrid::SortBasedOnScrollMovement() {
    _children.clear();
    for (GameObject* child : gameObject()->children())
        if (!child->destroyed()) _children.emplace_back(child);
    ResetChildPosition();
}

Vector3 WrapGrid::LayoutPosition(int i, int n) const {
    const int line = i / n;
    const int inLine = i - n * line;
    if (m_vertical) return {static_cast<float>(inLine) * CellWidth, -static_cast<float>(line) * CellHeight, 0};
    return {static_cast<float>(line) * CellWidth, static_cast<float>(n * line - i) * CellHeight, 0};
}

void WrapGrid::ResetChildPosition() {
    const int n = CheckedPerLine();
    for (std::size_t i = 0; i < _children.size(); ++i)
        if (Transform* cell = CellAt(i)) cell->SetLocalPosition(LayoutPosition(static_cast<int>(i), n));
}

void WrapGrid::UpdateItem(Transform* item, int index) {
    if (!OnItemUpdate || !item) return;
    const int real = RealIndexAt(item->localPosition());
    auto callback = OnItemUpdate;  // the callback may replace itself
    callback(&item->gameObject(), index, real);
}

int WrapGrid::RealIndexAt(Vector3 p) const {
    const int n = CheckedPerLine();
    // The inverse of LayoutPosition. In a vertical grid with n = 3, a cell at column 1 and y = -4
    // * CellHeight has c = 1 and r = -4, so its index is 1 + 12 = 13. A cell size of 0 counts as
    // quotient 0.
    const int c = RoundedQuotient(p.x, CellWidth);
    const int r = RoundedQuotient(p.y, CellHeight);
    const long long real =
        m_vertical ? static_cast<long long>(c) - static_cast<long long>(r) * n : static_cast<long long>(c) * n - r;
    return static_cast<int>(std::clamp<long long>(real, INT_MIN, INT_MAX));
}

void WrapGrid::ForceUpdateItems() {
    // Checked up front, so that a bad line length raises even when there are no cells or no
    // callback.
    CheckedPerLine();
    for (std::size_t i = 0; i < _children.size(); ++i) UpdateItem(CellAt(i), static_cast<int>(i));
}

void WrapGrid::OnMove(toolkit::Panel*) {
    try {
        WrapContent();
    } catch (const GridError& e) {
        engine::Log::Error(std::string(typeName()) + " on '" + gameObject()->name() + "': " + e.what());
    }
}

void WrapGrid::WrapContent() {
    // This return comes before the line length check and leaves restrictWithinPanel as it was.
    if (needLines() >= maxLine()) return;
    const int n = CheckedPerLine();
    toolkit::Panel* p = _panel.Get();
    if (!p || !_transform) return;
    const int count = static_cast<int>(_children.size());
    const int lines = static_cast<int>(std::ceil(static_cast<float>(count) / static_cast<float>(n)));

    // Only the scrolling axis is used: the extent along it is half the height (width) of all
    // lines together, and the span the whole of it.
    const float extent =
        m_vertical ? static_cast<float>(lines) * CellHeight * 0.5f : CellWidth * static_cast<float>(lines) * 0.5f;
    const float span = extent * 2;
    const auto corners = p->worldCorners();
    // Taken into the grid's local space, where the cells' positions are, so that the two can be
    // compared.
    const Vector3 c0 = _transform->InverseTransformPoint(corners[0]);
    const Vector3 c2 = _transform->InverseTransformPoint(corners[2]);
    const float centre = m_vertical ? (c0.y + c2.y) * 0.5f : (c0.x + c2.x) * 0.5f;

    bool allWithinRange = true;
    const int groups = needLines();
    for (int g = 0; g < groups; ++g) {
        const long long first = static_cast<long long>(g) * n;
        Transform* head = first < count ? CellAt(static_cast<std::size_t>(first)) : nullptr;
        if (!head) continue;  // a missing group
        const Vector3 at = head->localPosition();
        const float t = m_vertical ? at.y : at.x;
        const float d = t - centre;
        float moved;
        if (d < -extent)
            moved = t + span;
        else if (d > extent)
            moved = t - span;
        else
            continue;
        // In long long: the quotient may be clamped to INT_MIN, whose negation an int cannot hold.
        const long long line =
            m_vertical ? -static_cast<long long>(RoundedQuotient(moved, CellHeight)) : RoundedQuotient(moved, CellWidth);
        // No content exists there, so the line stays put, and the cleared flag makes the scroll
        // view hold the content at this end.
        if (line < 0 || line > maxLine()) {
            allWithinRange = false;
            continue;
        }
        for (int j = 0; j < n; ++j) {
            const long long k = first + j;
            if (k >= count) break;
            Transform* cell = CellAt(static_cast<std::size_t>(k));
            if (!cell) continue;
            Vector3 pos = cell->localPosition();
            if (m_vertical)
                pos.y = moved;
            else
                pos.x = moved;
            // The position must be set before UpdateItem, which reads the real index from it.
            cell->SetLocalPosition(pos);
            UpdateItem(cell, static_cast<int>(k));
        }
    }
    if (toolkit::ScrollView* sv = _scrollView.Get()) sv->restrictWithinPanel = !allWithinRange;
}

}  // namespace brimble
