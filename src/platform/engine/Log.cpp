#include "platform/engine/Log.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace brimble::engine {
namespace {

struct LogState {
    std::recursive_mutex mutex;
    std::vector<std::pair<int, Log::Listener>> listeners;
    int nextHandle = 1;
    bool toStderr = true;
    Log::Verbosity verbosity = Log::Verbosity::Verbose;
    // Exceptions already printed, by message and trace: a repeat is counted, and printed as one
    // line with the count at most once a second (Log.h).
    struct Repeat {
        std::string message;  // as logged, without the trace
        long pending = 0;     // repeats not yet printed
        std::chrono::steady_clock::time_point lastLine;
    };
    std::map<std::string, Repeat> repeats;
    Log::Clock clock;
    // What the line being written is printed as, for listeners that print (PrintedForm).
    bool printing = true;
    std::string printedMessage, printedTrace;
    FILE* file = nullptr;
    Log::PrintSink printSink;
};

LogState& State() {
    static LogState state;
    return state;
}

thread_local Log::PrintedLine* t_printed = nullptr;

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

std::string CountLine(const std::string& message, long repeats) {
    return message + " (the same error " + std::to_string(repeats) + (repeats == 1 ? " more time)" : " more times)");
}

// Decides how the line is printed: whole, as a count of repeats, or not at all. Only
// exceptions repeat in floods (a script error every frame); every other line prints whole.
void Condense(LogState& s, LogType type, std::string_view message, std::string_view trace) {
    s.printing = true;
    s.printedMessage.assign(message);
    s.printedTrace.assign(trace);
    if (type != LogType::Exception) return;
    if (s.repeats.size() > 256) s.repeats.clear();  // bounded: many distinct errors print again
    std::string key(message);
    key.append("\n").append(trace);
    const auto now = s.clock ? s.clock() : std::chrono::steady_clock::now();
    auto [it, first] = s.repeats.try_emplace(std::move(key));
    if (first) {
        it->second.message.assign(message);
        it->second.lastLine = now;
        return;
    }
    ++it->second.pending;
    if (now - it->second.lastLine < std::chrono::seconds(1)) {
        s.printing = false;
        return;
    }
    s.printedMessage = CountLine(it->second.message, it->second.pending);
    s.printedTrace.clear();
    it->second.pending = 0;
    it->second.lastLine = now;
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
    PrintedLine printed;
    {
        std::lock_guard lock(s.mutex);
        const char* prefix = type == LogType::Info ? "" : LogTypeName(type);
        Condense(s, type, message, stackTrace);
        const bool terminal = s.toStderr && Shows(type) && s.printing;
        for (FILE* out : {terminal ? stderr : nullptr, s.printing ? s.file : nullptr}) {
            if (!out) continue;
            if (out == s.file) WriteTimeStamp(out);
            if (*prefix) std::fprintf(out, "[%s] ", prefix);
            std::fwrite(s.printedMessage.data(), 1, s.printedMessage.size(), out);
            std::fputc('\n', out);
            if (!s.printedTrace.empty()) {
                std::fwrite(s.printedTrace.data(), 1, s.printedTrace.size(), out);
                if (s.printedTrace.back() != '\n') std::fputc('\n', out);
            }
            std::fflush(out);
        }
        listeners.reserve(s.listeners.size());
        for (auto& [handle, listener] : s.listeners) listeners.push_back(listener);
        // Copied under the lock: another thread's line overwrites the shared form next.
        printed = PrintedLine{s.printing, s.printedMessage, s.printedTrace};
    }
    // Called outside the lock so that a listener may log or (un)subscribe.
    std::string msg(message), trace(stackTrace);
    PrintedLine* outer = t_printed;
    t_printed = &printed;
    for (auto& listener : listeners) listener(msg, trace, type);
    t_printed = outer;
}

void Log::Print(std::string_view line) {
    auto& s = State();
    std::vector<Listener> listeners;
    Log::PrintSink sink;
    std::string text(line);
    bool terminal = false;
    {
        std::lock_guard lock(s.mutex);
        // A sink is the terminal's own printer (stderr is then off): it takes the line.
        terminal = s.verbosity != Verbosity::Quiet && (s.toStderr || s.printSink);
        if (terminal && !s.printSink) {
            // Stderr is unbuffered and each of its lines flushed: flushing here too keeps the
            // two streams in the order the lines were written when they share a terminal.
            std::fflush(stderr);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (s.file) {
            WriteTimeStamp(s.file);
            std::fwrite(text.data(), 1, text.size(), s.file);
            std::fputc('\n', s.file);
            std::fflush(s.file);
        }
        if (terminal) sink = s.printSink;
        listeners.reserve(s.listeners.size());
        for (auto& [handle, listener] : s.listeners) listeners.push_back(listener);
    }
    if (sink) sink(text);
    PrintedLine printed{true, text, {}, true};
    PrintedLine* outer = t_printed;
    t_printed = &printed;
    for (auto& listener : listeners) listener(text, {}, LogType::Info);
    t_printed = outer;
}

void Log::SetPrintSink(PrintSink sink) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.printSink = std::move(sink);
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

const Log::PrintedLine* Log::Printed() { return t_printed; }

void Log::EndRepeats() {
    std::vector<std::string> counts;
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        for (auto& [key, repeat] : s.repeats)
            if (repeat.pending > 0) counts.push_back(CountLine(repeat.message, repeat.pending));
        s.repeats.clear();
    }
    // Each count is a line of its own, new to the cleared table, so it prints whole; then the
    // table is cleared again: the next error of any message prints in full.
    for (const std::string& line : counts) Write(LogType::Exception, line);
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.repeats.clear();
}

void Log::SetRepeatClock(Clock clock) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.clock = std::move(clock);
}

void Log::SetVerbosity(Verbosity verbosity) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.verbosity = verbosity;
}

bool Log::Shows(LogType type) {
    Verbosity verbosity;
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        verbosity = s.verbosity;
    }
    switch (verbosity) {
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
