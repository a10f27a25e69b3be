#include "diag/DiagLua.h"

#include "diag/LogTracker.h"
#include "diag/NotificationScheduler.h"
#include "diag/WatchAppManager.h"
#include "platform/script/LuaState.h"

namespace brimble {

// Operations that raise an error raise it as the Lua error "<Class>.<name>: <cause>".
void BindDiag(script::LuaState& lua) {
    lua.StaticClass("LogTracker")
        // Boolean: while false, nothing is recorded.
        .Field("EnableTracker", &LogTracker::EnableTracker)
        // Integer: size limit in bytes; a record to a file of at least this size starts it afresh.
        .Field("MaxSize", &LogTracker::MaxSize)
        // () -> the error log's size in bytes, 0 when there is none; raises on an I/O failure.
        .Function("GetCurrentSize", &LogTracker::GetCurrentSize)
        // () -> true when the error log exists and is not empty; raises on an I/O failure.
        .Function("HasErrorInfo", &LogTracker::HasErrorInfo)
        // () -> true when the error log exists and has reached MaxSize; raises on an I/O failure.
        .Function("CheckSize", &LogTracker::CheckSize)
        // () -> the error log's whole text, "" when there is none; raises on an I/O failure.
        .Function("GetErrorInfo", &LogTracker::GetErrorInfo)
        // () -> nothing; deletes the error log; raises on an I/O failure.
        .Function("Clean", &LogTracker::Clean);

    lua.StaticClass("NotificationScheduler")
        // (id, title, msg, delaySeconds) -> nothing; a pending notification of the same id is replaced.
        .Function("ScheduleNotification", &NotificationScheduler::ScheduleNotification)
        // (array of ids) -> nothing; none of these ids is shown afterwards.
        .Function("CleanNotification", &NotificationScheduler::CleanNotification);

    lua.Class<WatchAppManager>("WatchAppManager")
        // The one instance (nil before the host made it).
        .Property("Instance", [] { return WatchAppManager::Instance(); })
        // (ten texts) -> nothing; does nothing.
        .Method("InitInfo", &WatchAppManager::InitInfo)
        // (text) -> nothing; does nothing.
        .Method("Gain", &WatchAppManager::Gain)
        // (text) -> nothing; does nothing.
        .Method("WatchAppGain", &WatchAppManager::WatchAppGain);
}

}  // namespace brimble
