#include "framework/TimerManager.h"

#include <algorithm>

#include "platform/engine/Time.h"

namespace brimble {

int TimerManager::AddTimer(float interval, ScriptFunction func, bool repeat) {
    if (interval < 0) interval = 0;
    int id = m_nextId++;
    m_timers.push_back(Timer{id, interval, engine::Time::time() + interval, repeat, std::move(func)});
    return id;
}

bool TimerManager::RemoveTimer(int id) {
    for (auto& t : m_timers) {
        if (t.id == id && t.func) {
            t.func->Release();
            t.func = nullptr;  // swept after the current pass
            return true;
        }
    }
    return false;
}

void TimerManager::RemoveAll() {
    for (auto& t : m_timers) {
        if (t.func) t.func->Release();
        t.func = nullptr;
    }
    // Inside a pass the entries stay until its sweep: the pass still indexes them.
    if (!m_updating) m_timers.clear();
}

int TimerManager::Count() const {
    return static_cast<int>(std::count_if(m_timers.begin(), m_timers.end(), [](auto& t) { return t.func != nullptr; }));
}

void TimerManager::Update() {
    const double now = engine::Time::time();
    // Index loop: a callback may add timers (they wait for a later frame) or remove any,
    // even all of them (RemoveAll, or destroying the manager's object).
    m_updating = true;
    struct Pass {
        bool& flag;
        ~Pass() { flag = false; }
    } pass{m_updating};
    const std::size_t count = m_timers.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!m_timers[i].func || m_timers[i].due > now) continue;
        ScriptFunction func = m_timers[i].func;
        const bool repeat = m_timers[i].repeat;
        if (repeat) {
            m_timers[i].due = now + m_timers[i].interval;
        } else {
            m_timers[i].func = nullptr;
        }
        ScriptCall::Stored(func, "timer", {ScriptValue(int64_t{m_timers[i].id})});
        if (!repeat) func->Release();
    }
    std::erase_if(m_timers, [](auto& t) { return t.func == nullptr; });
}

}  // namespace brimble
