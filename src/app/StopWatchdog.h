#pragma once
// StopWatchdog: the program's documented ends (SIGINT 130, SIGTERM 143, --max-seconds 3) also
// when a script call does not return and the frame loop never gets to see the stop.
//
// A thread looks every beat whether a stop is due. When one is, and a call into the scripts
// has been running for `interruptAfter` since the stop (or since it began, if later), the
// call is interrupted where the runtime allows it (script::RunningCall: the next interpreted
// instruction raises "interrupted: ..."), the frame loop goes on and ends the run as usual.
// Compiled code runs no hooks, and a script may catch the error and go on: when the same call
// is still running `grace` after the interrupt, the program gives up on it (GiveUp): it logs
// which entry point did not return, saves the store, gives the terminal back and exits with
// the status at once, without the quit and destroy steps that would call into the scripts.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace brimble {

struct StopWatchdogTiming {
    std::chrono::milliseconds interruptAfter{500};
    std::chrono::milliseconds grace{2000};
    std::chrono::milliseconds beat{50};
};

class StopWatchdog {
public:
    using Timing = StopWatchdogTiming;
    // `dueStatus` (called on the watchdog's thread): the status of a stop that is due, else 0.
    // `giveUp` (the same thread): what ends the program; GiveUp when empty.
    explicit StopWatchdog(std::function<int()> dueStatus, Timing timing = {},
                          std::function<void(int status, const std::string& entry)> giveUp = {});
    ~StopWatchdog();
    StopWatchdog(const StopWatchdog&) = delete;
    StopWatchdog& operator=(const StopWatchdog&) = delete;

    // Logs, saves the store, restores the terminal and exits with `status` (_exit).
    [[noreturn]] static void GiveUp(int status, const std::string& entry);

private:
    void Watch();

    std::function<int()> m_due;
    Timing m_timing;
    std::function<void(int, const std::string&)> m_giveUp;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace brimble
