/*
 * Reads the steady clock in seconds and sleeps for just the time left, so a moment already past
 * returns at once.
 */
#include "platform/engine/Clock.h"

#include <chrono>
#include <thread>

namespace brimble::engine {

double RealClock::Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::SleepUntil(double when) {
    double now = Now();
    if (when > now) std::this_thread::sleep_for(std::chrono::duration<double>(when - now));
}

}  // namespace brimble::engine
