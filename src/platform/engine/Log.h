#pragma once
// The engine log. Every line goes to stderr (and to an optional file), and to every
// subscribed listener as (message, stack trace, type). Listeners are called on the thread
// that logs; the host logs only from the main thread.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace brimble::engine {

enum class LogType { Error = 0, Assert = 1, Warning = 2, Info = 3, Exception = 4 };

const char* LogTypeName(LogType type);

class Log {
public:
    using Listener = std::function<void(const std::string& message, const std::string& stackTrace, LogType type)>;

    static void Info(std::string_view message);
    static void Warning(std::string_view message);
    static void Error(std::string_view message);
    // Logs an assertion failure (the condition has already been tested by the caller).
    static void Assert(std::string_view message);
    static void Exception(std::string_view message, std::string_view stackTrace = {});
    static void Write(LogType type, std::string_view message, std::string_view stackTrace = {});
    // A line of the game's own output (the scripts' print): on standard output rather than
    // stderr, at every verbosity but Quiet, flushed so that it keeps its place among the
    // host's lines; the file records it as an information line and listeners get it as Info,
    // with Printed()->output set.
    static void Print(std::string_view line);
    // Where Print's lines go on the terminal instead of standard output (the terminal view
    // while it redraws its block); null restores standard output.
    using PrintSink = std::function<void(const std::string& line)>;
    static void SetPrintSink(PrintSink sink);

    // Subscribes to every later line; returns a handle for Unsubscribe.
    static int Subscribe(Listener listener);
    static void Unsubscribe(int handle);

    // Where lines are printed. Stderr is on by default; tests may turn it off to keep
    // their output readable (Print's lines then stay off the terminal too). A file sink appends every line, each with its
    // UTC time stamp
    // ("2026-12-25T02:33:10.123Z [Error] ..."; the --log option).
    static void SetStderr(bool enabled);
    // Which lines stderr shows: Verbose every line (the default), Normal warnings and errors,
    // Quiet errors only (errors, assertions, exceptions). The file and listeners get all.
    enum class Verbosity { Quiet, Normal, Verbose };
    static void SetVerbosity(Verbosity verbosity);
    // Whether a line of this type is shown on the terminal at the current verbosity.
    static bool Shows(LogType type);

    // Repeated errors. This is the one rule for an error logged again and again (a script
    // error raised on every frame, from any path that logs it): an exception with the same
    // message and trace as one printed before is a repeat. The first is printed in full, with
    // its trace; repeats are counted, and the count is printed as one line,
    // "<message> (the same error N more times)", at most once a second. EndRepeats prints the
    // counts not yet printed and starts afresh (the script host calls it when its script
    // state closes: at a restart and at exit). Listeners still get every line; one that
    // prints (the terminal view) asks Printed() while it is called for the form the line is
    // printed in.
    static void EndRepeats();
    // The clock the once-a-second limit reads (steady_clock by default; tests step their own).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static void SetRepeatClock(Clock clock);
    struct PrintedLine {
        bool printed;
        std::string message, trace;
        bool output = false;  // a Print line: already shown on standard output
    };
    // The printed form of the line whose listeners are being called; null outside of that.
    static const PrintedLine* Printed();
    static bool OpenFile(const std::string& path);
    static void CloseFile();
};

}  // namespace brimble::engine
