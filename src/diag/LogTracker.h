#pragma once
// LogTracker keeps a small record of the errors the host logs, for the scripts to find, read
// (for a problem report) and clear. While a LogTracker component exists and has started, every
// error, assertion and exception of the engine log is written to "error.log" in the
// persistent data folder (the data root, beside the store) as
//
//   MM/dd/yyyy HH:mm:ss "\n" message stack-trace "\n"
//
// (local time), the file starting with "device name: <name>; device model: <model>\n" when
// the record goes to an empty or missing file. The file grows by appending until it has
// reached MaxSize bytes; the next record then replaces the whole content (and, the file not
// being empty before, gets no header). A record larger than MaxSize is written whole. A
// failure to write a record is swallowed: the record is lost and nothing is reported. Script
// errors are logged with their Lua traceback as the stack trace.
//
// The host carries one LogTracker on the object "HostServices", created at start-up and
// kept across scene loads. Records may come from any thread; one lock orders them.
// EnableTracker and MaxSize belong to the main thread (the scripts and the settings file set
// them); a record made on another thread sees their values as of the tracker's start or its
// last frame.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Log.h"

namespace brimble {

class LogTracker : public engine::Component {
public:
    static inline bool EnableTracker = true;
    static inline std::int32_t MaxSize = 5120;

    // The log file's full path: data root + "/error.log".
    static std::string LogPath();

    // The file's size in bytes, 0 when it does not exist. Throws std::filesystem errors.
    static std::int64_t GetCurrentSize();
    // True when the file exists and is not empty.
    static bool HasErrorInfo();
    // True when the file exists and its size is at least MaxSize.
    static bool CheckSize();
    // The file's whole content; the empty text when it does not exist. Throws on a read error.
    static std::string GetErrorInfo();
    // Deletes the file if it exists.
    static void Clean();

    // The engine log's listener: records errors, assertions and exceptions while tracking.
    static void OnLogMessageReceived(const std::string& condition, const std::string& stackTrace, engine::LogType type);

    // Where the time stamp's time comes from (tests fix it); empty restores the real clock.
    static void SetTimeSource(std::function<std::time_t()> now);
    // "MM/dd/yyyy HH:mm:ss" of a time in the local time zone.
    static std::string FormatTime(std::time_t when);

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    static void SaveLog(const std::string& info, std::int32_t maxSize);
    int m_subscription = 0;
};

}  // namespace brimble
