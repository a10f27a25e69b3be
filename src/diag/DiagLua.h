#pragma once
// The scripts' face of the diagnostics and device services: LogTracker,
// NotificationScheduler and WatchAppManager.
namespace brimble {
namespace script {
class LuaState;
}
void BindDiag(script::LuaState& lua);
}  // namespace brimble
