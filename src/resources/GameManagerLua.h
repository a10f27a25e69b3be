#pragma once
// The scripts' face of the resource state machine: GameManager (CheckExtractGameResource,
// FinishHint, FinishResourceUpdate, OnUpdateQueryResult, OnLaunchResourceInited, Update) and
// the ResourceState enumeration.
namespace brimble::script {
class LuaState;
}

namespace brimble {

void BindGameManager(script::LuaState& lua);

}  // namespace brimble
