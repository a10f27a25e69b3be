#pragma once
namespace brimble::script {
class LuaState;
}

namespace brimble {
// ObjectPoolManager and SceneObjectPool.
void BindObjectPoolManager(script::LuaState& lua);
}  // namespace brimble
