/*
 * Runs a polling thread that first interrupts and then gives up on a script call outlasting a
 * requested stop. Watch keeps its progress in local variables; the mutex guards m_stop, through
 * which the destructor wakes and joins the thread.
 */
#include "app/StopWatchdog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/device/TerminalMode.h"
#include "platform/engine/Log.h"
#include "platform/engine/Prefs.h"
#include "platform/script/RunningCall.h"

namespace brimble {

using Clock = std::chrono::steady_clock;

StopWatchdog::StopWatchdog(std::function<int()> dueStatus, Timing timing,
                           std::function<void(int, const std::string&)> giveUp)
    : m_due(std::move(dueStatus)), m_timing(timing), m_giveUp(std::move(giveUp)) {
    if (!m_giveUp) m_giveUp = [](int status, const std::string& entry) { GiveUp(status, entry); };
    // Started last, once m_giveUp has its default, because Watch may use every other member from
    // here on.
    m_thread = std::thread([this] { Watch(); });
}

StopWatchdog::~StopWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void StopWatchdog::Watch() {
    std::optional<Clock::time_point> dueSince;
    std::uint64_t interruptedSerial = 0;
    Clock::time_point interruptedAt{};
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, m_timing.beat, [this] { return m_stop; })) {
        const int status = m_due();
        if (status == 0) continue;
        const Clock::time_point now = Clock::now();
        if (!dueSince) dueSince = now;
        const script::RunningCall::Snapshot call = script::RunningCall::Current();
        if (!call.running) continue;
        // Serials tell calls apart, so a new call gets its own full waiting time. With a stop
        // first seen at 12.0 s, a call running since 10.0 s is interrupted from 12.5 s on under
        // the default timing.
        if (call.serial != interruptedSerial) {
            if (now - std::max(call.since, *dueSince) < m_timing.interruptAfter) continue;
            engine::Log::Warning("brimble: the script entry point " + call.entry +
                                 " has not returned since the program was asked to end; it is interrupted");
            // A refused interrupt leaves the serial unset, so the next beat tries again.
            if (script::RunningCall::Interrupt("the program is ending", call.serial)) {
                interruptedSerial = call.serial;
                interruptedAt = now;
            }
        } else if (now - interruptedAt >= m_timing.grace) {
            // Unlocked so that the callback does not run with the mutex held, which the destructor
            // needs.
            lock.unlock();
            m_giveUp(status, call.entry);
            lock.lock();
            // Reached only when a supplied callback returns; the call is then treated as not yet
            // interrupted.
            interruptedSerial = 0;
        }
    }
}

void StopWatchdog::GiveUp(int status, const std::string& entry) {
    engine::Log::Error("brimble: the script entry point " + entry +
                       " did not return when interrupted; the program ends without its quit and destroy "
                       "steps, after saving the store");
    if (!engine::Prefs::Save()) engine::Log::Error("brimble: the store could not be saved");
    device::TerminalMode::Suspend();  // the terminal as it was found
    engine::Log::Info("brimble exits with status " + std::to_string(status));
    engine::Log::CloseFile();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace brimble
