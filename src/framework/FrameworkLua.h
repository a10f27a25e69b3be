#pragma once
namespace brimble::script {
class LuaState;
}
namespace brimble {
// The scripts' face of the framework and the engine: AppConst, AppFacade.Instance:GetManager,
// Application.Quit, Time, GameObject, Transform, Vector3, TimerManager, LuaScriptMgr.
void BindFramework(script::LuaState& lua);
}  // namespace brimble
