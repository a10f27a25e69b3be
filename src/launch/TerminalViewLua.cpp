#include "launch/TerminalViewLua.h"

#include <string>

#include "launch/TerminalView.h"
#include "platform/engine/GameObject.h"
#include "platform/script/LuaState.h"
#include "platform/toolkit/Panel.h"
#include "ui/WrapGrid.h"

namespace brimble {

using engine::GameObject;

namespace {

// The real index a cell of a wrapping grid shows, read from its position; "" for any other
// object (or a grid whose line limit is not positive).
std::string GridCellNote(const GameObject& cell) {
    const GameObject* parent = cell.parent();
    const WrapGrid* grid = parent ? parent->GetComponent<WrapGrid>() : nullptr;
    if (!grid) return "";
    try {
        return "real " + std::to_string(grid->RealIndexAt(cell.transform().localPosition()));
    } catch (const GridError&) {
        return "";
    }
}

// TerminalView.WatchPanel(title, panelObject): the terminal presentation shows the panel's
// widgets from now on, with the real index each cell of a wrapping grid shows. False when
// there is no terminal presentation or the object has no panel.
bool WatchPanel(const std::string& title, GameObject* object) {
    GameObject* terminal = GameObject::Find("Terminal");
    TerminalView* view = terminal ? terminal->GetComponent<TerminalView>() : nullptr;
    toolkit::Panel* panel = object ? object->GetComponent<toolkit::Panel>() : nullptr;
    if (!view || !panel) return false;
    view->WatchPanel(title, panel, &GridCellNote);
    return true;
}

}  // namespace

void BindTerminalView(script::LuaState& lua) {
    lua.StaticClass("TerminalView", "The terminal presentation of the screen.")
        .Function("WatchPanel", &WatchPanel,
                  "TerminalView.WatchPanel(title, panelObject): the terminal shows the panel's widgets from now on (with "
                  "the real index of each grid cell); false without a terminal presentation or a panel on the object.");
}

}  // namespace brimble
