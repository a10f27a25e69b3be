#pragma once
namespace brimble::script {
class LuaState;
}

namespace brimble {
// The scripts' face of PanelManager (needs BindFramework first).
void BindPanelManager(script::LuaState& lua);
}  // namespace brimble
