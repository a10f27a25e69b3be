#include "framework/TimerManager.h"

#include <algorithm>

#include "platform/engine/Time.h"

namespace brimble {

int TimerManager::AddTimer(float interval, ScriptFunction func, bool repeat) {
    if (interval < 0) interval = 0;
    int id = _nextId++;
    _timers.push_back(Timer{id, interval, engine::Time::time() + interval, repeat, std::move(func)});
    return id;
}

bool TimerManager::RemoveTimer(int id) {
    for (auto& t : _timers) {
        if (t.id == id && t.func) {
            t.func->Release();
            t.func = nullptr;  // swept after the current pass
            return true;
        }
    }
    return false;
}

void TimerManager::RemoveAll() {
    for (auto& t : _timers) {
        if (t.func) t.func->Release();
        t.func = nullptr;
    }
    // Inside a pass the entries stay until its sweep: the pass still indexes them.
    if (!_updating) _timers.clear();
}

int TimerManager::Count() const {
    return static_cast<int>(std::count_if(_timers.begin(), _timers.end(), [](auto& t) { return t.func != nullptr; }));
}

void TimerManager::Update() {
    const double now = engine::Time::time();
    // Index loop: a callback may add timers (they wait for a later frame) or remove any,
    // even all of them (RemoveAll, or destroying the manager's object).
    _updating = true;
    struct Pass {
        bool& flag;
        ~Pass() { flag = false; }
    } pass{_updating};
    const std::size_t count = _timers.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!_timers[i].func || _timers[i].due > now) continue;
        ScriptFunction func = _timers[i].func;
        const bool repeat = _timers[i].repeat;
        if (repeat) {
            _timers[i].due = now + _timers[i].interval;
        } else {
            _timers[i].func = nullptr;
        }
        ScriptCall::Stored(func, "timer", {ScriptValue(int64_t{_timers[i].id})});
        if (!repeat) func->Release();
    }
    std::erase_if(_timers, [](auto& t) { return t.func == nullptr; });
}

}  // namespace brimble
