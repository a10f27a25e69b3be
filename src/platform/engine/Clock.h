#pragma once
// Where the frame loop takes its time from. The real clock follows the monotonic system
// clock and sleeps; the manual clock steps by a chosen frame time and never sleeps, so a test
// of several seconds of launch runs in milliseconds.
#include <memory>

namespace brimble::engine {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double Now() = 0;                  // seconds, monotonic
    virtual void SleepUntil(double when) = 0;  // returns at or after `when`
};

class RealClock final : public Clock {
public:
    double Now() override;
    void SleepUntil(double when) override;
};

class ManualClock final : public Clock {
public:
    double Now() override { return m_now; }
    void SleepUntil(double when) override {
        if (when > m_now) m_now = when;
    }
    void Advance(double seconds) { m_now += seconds; }

private:
    double m_now = 0;
};

}  // namespace brimble::engine
