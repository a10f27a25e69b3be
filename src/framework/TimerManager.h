#pragma once
// Script timers: a timer calls its script function every `interval` seconds of scaled time
// (once, or until removed). Timers are checked once per frame; a timer whose interval passed
// several times within one frame fires once in that frame. A timer removed from inside a
// callback does not fire again; the function is released when the timer goes.
#include <vector>

#include "framework/Base.h"
#include "framework/ScriptHost.h"

namespace brimble {

class TimerManager : public Manager {
public:
    // Returns the timer's id (never 0). An interval below zero is taken as zero (every frame).
    int AddTimer(float interval, ScriptFunction func, bool repeat = true);
    // Removes the timer; an unknown id is ignored. Returns whether a timer was removed.
    bool RemoveTimer(int id);
    void RemoveAll();
    int Count() const;

protected:
    void Update() override;
    void OnDestroy() override { RemoveAll(); }

private:
    struct Timer {
        int id;
        float interval;
        double due;
        bool repeat;
        ScriptFunction func;
    };
    std::vector<Timer> m_timers;
    int m_nextId = 1;
    bool m_updating = false;  // inside Update's pass over m_timers
};

}  // namespace brimble
