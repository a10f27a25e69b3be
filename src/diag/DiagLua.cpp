#include "diag/DiagLua.h"

#include "diag/LogTracker.h"
#include "diag/NotificationScheduler.h"
#include "diag/WatchAppManager.h"
#include "platform/script/LuaState.h"

namespace brimble {

// Operations that raise an error raise it as the Lua error "<Class>.<name>: <cause>".
void BindDiag(script::LuaState& lua) {
    lua.StaticClass("LogTracker",
                    "The error log \"error.log\" in the data root: errors, assertions and exceptions of the log are "
                    "recorded there.")
        .Field("EnableTracker", &LogTracker::EnableTracker, "Boolean: while false, nothing is recorded.")
        .Field("MaxSize", &LogTracker::MaxSize,
               "Integer: size limit in bytes; a record to a file of at least this size starts it afresh.")
        .Function("GetCurrentSize", &LogTracker::GetCurrentSize,
                  "() -> the error log's size in bytes, 0 when there is none; raises on an I/O failure.")
        .Function("HasErrorInfo", &LogTracker::HasErrorInfo,
                  "() -> true when the error log exists and is not empty; raises on an I/O failure.")
        .Function("CheckSize", &LogTracker::CheckSize,
                  "() -> true when the error log exists and has reached MaxSize; raises on an I/O failure.")
        .Function("GetErrorInfo", &LogTracker::GetErrorInfo,
                  "() -> the error log's whole text, \"\" when there is none; raises on an I/O failure.")
        .Function("Clean", &LogTracker::Clean, "() -> nothing; deletes the error log; raises on an I/O failure.");

    lua.StaticClass("NotificationScheduler", "Local notifications shown later on the device.")
        .Function("ScheduleNotification", &NotificationScheduler::ScheduleNotification,
                  "(id, title, msg, delaySeconds) -> nothing; a pending notification of the same id is replaced.")
        .Function("CleanNotification", &NotificationScheduler::CleanNotification,
                  "(array of ids) -> nothing; none of these ids is shown afterwards.");

    lua.Class<WatchAppManager>("WatchAppManager", "The watch bridge (does nothing on this platform).")
        .Property(
            "Instance", [] { return WatchAppManager::Instance(); }, "The one instance (nil before the host made it).")
        .Method("InitInfo", &WatchAppManager::InitInfo, "(ten texts) -> nothing; does nothing.")
        .Method("Gain", &WatchAppManager::Gain, "(text) -> nothing; does nothing.")
        .Method("WatchAppGain", &WatchAppManager::WatchAppGain, "(text) -> nothing; does nothing.");
}

}  // namespace brimble
