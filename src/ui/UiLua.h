#pragma once
// The script faces of the toolkit's widgets and of the host's UI components (see UiLua.cpp
// for the names), and the global BindCallback(func, self).
namespace brimble::script {
class LuaState;
}

namespace brimble {

void BindUi(script::LuaState& lua);

}  // namespace brimble
