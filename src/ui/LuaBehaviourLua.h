#pragma once
namespace brimble::script {
class LuaState;
}

namespace brimble {
// The scripts' face of LuaBehaviour (needs BindFramework and BindResourceManager first).
void BindLuaBehaviour(script::LuaState& lua);
}  // namespace brimble
