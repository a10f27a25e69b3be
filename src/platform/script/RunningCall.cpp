#include "platform/script/RunningCall.h"

#include <mutex>
#include <thread>

#include "platform/script/LuaCore.h"

namespace brimble::script {
namespace {

struct State {
    std::mutex mutex;
    lua_State* L = nullptr;  // of the running call; null when none runs
    // The thread of the recorded call, and outermost calls of other states it made meanwhile
    // (not recorded: the one recorded is the one that has not returned). Calls on other
    // threads (tests with states of their own) are not recorded.
    std::thread::id owner;
    int nested = 0;
    std::string entry;
    std::chrono::steady_clock::time_point since;
    std::uint64_t serial = 0;
    bool interrupted = false;
    std::string why;
};

State& TheState() {
    static State state;
    return state;
}

thread_local std::string t_nextName;

// Runs on the scripts' thread at the next hook point after Interrupt: clears itself and raises.
void InterruptHook(lua_State* L, lua_Debug*) {
    std::string why;
    {
        State& st = TheState();
        std::lock_guard lock(st.mutex);
        why = st.why;
    }
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted: %s", why.c_str());
}

}  // namespace

RunningCall::Snapshot RunningCall::Current() {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    Snapshot snapshot;
    snapshot.running = st.L != nullptr;
    if (snapshot.running) {
        snapshot.entry = st.entry;
        snapshot.since = st.since;
        snapshot.serial = st.serial;
        snapshot.interrupted = st.interrupted;
    }
    return snapshot;
}

bool RunningCall::Interrupt(const std::string& why, std::uint64_t serial) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    if (!st.L || (serial != 0 && serial != st.serial)) return false;
    st.why = why;
    st.interrupted = true;
    // The runtime's own way to stop a running script from outside it: a hook on every
    // instruction, call and return, which raises at the first of them.
    lua_sethook(st.L, &InterruptHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    return true;
}

void RunningCall::NameNext(const std::string& entry) { t_nextName = entry; }

void RunningCall::Begin(lua_State* L, const std::string& target) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    if (st.L) {
        if (st.owner == std::this_thread::get_id()) ++st.nested;
        t_nextName.clear();
        return;
    }
    st.L = L;
    st.owner = std::this_thread::get_id();
    st.nested = 0;
    st.entry = t_nextName.empty() ? target : t_nextName;
    t_nextName.clear();
    st.since = std::chrono::steady_clock::now();
    ++st.serial;
    st.interrupted = false;
}

void RunningCall::End(lua_State* L) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    if (!st.L || st.owner != std::this_thread::get_id()) return;
    if (st.nested > 0) {
        --st.nested;
        return;
    }
    if (st.interrupted) lua_sethook(L, nullptr, 0, 0);  // a request that came too late goes with its call
    st.L = nullptr;
    st.interrupted = false;
}

}  // namespace brimble::script
