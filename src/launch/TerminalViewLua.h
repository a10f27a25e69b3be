#pragma once
// The terminal presentation's script face: TerminalView.WatchPanel(title, panelObject).
namespace brimble::script {
class LuaState;
}

namespace brimble {

void BindTerminalView(script::LuaState& lua);

}  // namespace brimble
