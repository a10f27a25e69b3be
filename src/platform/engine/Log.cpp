#include "platform/engine/Log.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

namespace brimble::engine {
namespace {

struct LogState {
    std::recursive_mutex mutex;
    std::vector<std::pair<int, Log::Listener>> listeners;
    int nextHandle = 1;
    bool toStderr = true;
    Log::Verbosity verbosity = Log::Verbosity::Verbose;
    FILE* file = nullptr;
};

LogState& State() {
    static LogState state;
    return state;
}

// "2026-12-25T02:33:10.123Z " in UTC.
void WriteTimeStamp(FILE* out) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::fprintf(out, "%s.%03dZ ", text, static_cast<int>(millis));
}

}  // namespace

const char* LogTypeName(LogType type) {
    switch (type) {
        case LogType::Error: return "Error";
        case LogType::Assert: return "Assert";
        case LogType::Warning: return "Warning";
        case LogType::Info: return "Log";
        case LogType::Exception: return "Exception";
    }
    return "Log";
}

void Log::Info(std::string_view message) { Write(LogType::Info, message); }
void Log::Warning(std::string_view message) { Write(LogType::Warning, message); }
void Log::Error(std::string_view message) { Write(LogType::Error, message); }
void Log::Assert(std::string_view message) { Write(LogType::Assert, message); }
void Log::Exception(std::string_view message, std::string_view stackTrace) {
    Write(LogType::Exception, message, stackTrace);
}

void Log::Write(LogType type, std::string_view message, std::string_view stackTrace) {
    auto& s = State();
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(s.mutex);
        const char* prefix = type == LogType::Info ? "" : LogTypeName(type);
        const bool terminal = s.toStderr && Shows(type);
        for (FILE* out : {terminal ? stderr : nullptr, s.file}) {
            if (!out) continue;
            if (out == s.file) WriteTimeStamp(out);
            if (*prefix) std::fprintf(out, "[%s] ", prefix);
            std::fwrite(message.data(), 1, message.size(), out);
            std::fputc('\n', out);
            if (!stackTrace.empty()) {
                std::fwrite(stackTrace.data(), 1, stackTrace.size(), out);
                if (stackTrace.back() != '\n') std::fputc('\n', out);
            }
            std::fflush(out);
        }
        listeners.reserve(s.listeners.size());
        for (auto& [handle, listener] : s.listeners) listeners.push_back(listener);
    }
    // Called outside the lock so that a listener may log or (un)subscribe.
    std::string msg(message), trace(stackTrace);
    for (auto& listener : listeners) listener(msg, trace, type);
}

int Log::Subscribe(Listener listener) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    int handle = s.nextHandle++;
    s.listeners.emplace_back(handle, std::move(listener));
    return handle;
}

void Log::Unsubscribe(int handle) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.listeners, [handle](auto& entry) { return entry.first == handle; });
}

void Log::SetVerbosity(Verbosity verbosity) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.verbosity = verbosity;
}

bool Log::Shows(LogType type) {
    switch (State().verbosity) {
        case Verbosity::Verbose: return true;
        case Verbosity::Normal: return type != LogType::Info;
        case Verbosity::Quiet: return type == LogType::Error || type == LogType::Assert || type == LogType::Exception;
    }
    return true;
}

void Log::SetStderr(bool enabled) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.toStderr = enabled;
}

bool Log::OpenFile(const std::string& path) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    if (s.file) std::fclose(s.file);
    s.file = std::fopen(path.c_str(), "a");
    return s.file != nullptr;
}

void Log::CloseFile() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

}  // namespace brimble::engine
