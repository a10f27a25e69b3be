// The native stack guard: recursion that stays inside the runtime's C functions ends as an
// ordinary Lua error instead of overflowing the thread's stack.
//
// The runtime limits its own stacks, but a few library functions recurse on the native stack
// without a limit of their own: resuming a coroutine (each coroutine has a Lua stack of its
// own, so a chain of coroutines resuming the next never fills one), and string.gsub with a
// function or table replacement (a large buffer on the native stack per level). Those are
// replaced by closures that first look at how much of the thread's stack is left and raise
// "native stack overflow" when it is less than a margin that leaves room for the error's own
// path (its message handler, the traceback and the unwinding). Other recursion through the
// library ends in the runtime's own "stack overflow" error well before that.
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/script/LuaCore.h"

namespace brimble::script::detail {
namespace {

// The stack room below which a guarded call refuses to go deeper. Sanitizer builds use much
// larger frames, so the error's own path needs more there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kMargin = 2u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kMargin = 2u << 20;
#else
constexpr std::size_t kMargin = 512u << 10;
#endif
#else
constexpr std::size_t kMargin = 512u << 10;
#endif
// A main thread whose stack may grow without limit is taken to have at most this much.
constexpr std::size_t kMostAssumed = 256u << 20;

// The lowest address a guarded call may reach on this thread (stacks grow downwards).
std::uintptr_t Floor() {
    thread_local const std::uintptr_t floor = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
        void* low = nullptr;
        std::size_t size = 0;
        const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
        pthread_attr_destroy(&attr);
        if (!known || size == 0) return std::uintptr_t{0};
        const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(low) + size;
        size = std::min(size, kMostAssumed);
        // A small stack keeps three quarters for the scripts.
        const std::size_t margin = std::min(kMargin, size / 4);
        return top - size + margin;
    }();
    return floor;
}

bool StackIsLow() {
    char here = 0;
    const std::uintptr_t floor = Floor();
    return floor != 0 && reinterpret_cast<std::uintptr_t>(&here) < floor;
}

// Calls the function in upvalue 1 with the arguments, after the stack check.
int GuardedCall(lua_State* L) {
    if (StackIsLow())
        return luaL_error(L,
                          "native stack overflow (coroutines resuming coroutines or string.gsub calling itself, "
                          "nested too deep)");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// coroutine.wrap(f): the runtime's wrapper of f, itself guarded.
int GuardedWrap(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    lua_pushcclosure(L, &GuardedCall, 1);
    return 1;
}

// Replaces table[name] (a function) with `guard` holding the original as its upvalue.
void Replace(lua_State* L, const char* table, const char* name, lua_CFunction guard) {
    lua_getglobal(L, table);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, name);
    if (lua_isfunction(L, -1)) {
        lua_pushcclosure(L, guard, 1);
        lua_setfield(L, -2, name);
    } else {
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

}  // namespace

void InstallNativeStackGuard(lua_State* L) {
    Replace(L, "coroutine", "resume", &GuardedCall);
    Replace(L, "coroutine", "wrap", &GuardedWrap);
    Replace(L, "string", "gsub", &GuardedCall);  // also the strings' method: their __index is this table
}

}  // namespace brimble::script::detail
