#pragma once
// LuaFunctionRef: the host's handle to a Lua function.
//
// What it promises:
//   - Call(args...) calls the function with typed arguments (bound objects, texts, integers,
//     floating-point numbers, booleans, other references, nullptr for nil) and, with
//     Call<R>(...), converts its first result to R.
//   - Two references are == when they name the same Lua function (also when they were made
//     separately, e.g. the script passed the same function twice).
//   - Release() gives the function back to Lua. Copies of a reference share one registration,
//     so releasing through one releases all of them. A reference is also released when its
//     last copy goes, and it stops working when its Lua state closes.
//   - Calling an empty, released or closed reference throws LuaError with a message saying
//     which; it never touches freed memory.
//   - A script error inside the call throws LuaError carrying the Lua traceback; when no Lua
//     code is running below the call, the error and its traceback have already gone to the
//     host log (brimble::engine::Log::Exception, or the state's log hook).
// Main thread only, like everything in the script layer.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/script/LuaStack.h"

namespace brimble::script {

namespace detail {
class LuaCore;
struct RefSlot;

// One C++ -> Lua call in progress: the handler and function are on the stack from `base` + 1.
// Ending the scope puts the stack back to `base`.
class CallScope {
public:
    CallScope(LuaCore* core, lua_State* L, int base, std::string_view what) : m_core(core), m_L(L), m_base(base), m_what(what) {}
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope();
    lua_State* L() const { return m_L; }
    // Runs the call; throws LuaError on a script error (logged first when outermost).
    void Run(int nargs, int nresults);
    // Converts the first result, turning a wrong type into a LuaError.
    template <class R>
    R Result();

private:
    [[noreturn]] void BadResult(const ArgError& error);
    LuaCore* m_core;
    lua_State* m_L;
    int m_base;
    std::string_view m_what;
};

// Pushes the handler and the referenced function; throws LuaError for an empty, released or
// closed reference.
lua_State* BeginRefCall(const RefSlot* slot, LuaCore** core, int* base);
}  // namespace detail

class LuaFunctionRef {
public:
    LuaFunctionRef() = default;

    // True while the reference can be called: not empty, not released, state open.
    bool IsValid() const;
    explicit operator bool() const { return IsValid(); }

    // Gives the function back to Lua; later calls through this reference or its copies are
    // errors. Releasing twice, or an empty reference, does nothing.
    void Release();

    template <class R = void, class... A>
    R Call(A&&... args) const;

    bool operator==(const LuaFunctionRef& other) const;
    std::size_t Hash() const;

private:
    friend LuaFunctionRef detail::TakeFunction(lua_State* L, int index);
    friend void detail::PushFunction(lua_State* L, const LuaFunctionRef& ref);
    explicit LuaFunctionRef(std::shared_ptr<detail::RefSlot> slot) : m_slot(std::move(slot)) {}

    std::shared_ptr<detail::RefSlot> m_slot;
};

template <>
struct LuaStack<LuaFunctionRef> {
    static std::string Name() { return "function"; }
    static bool Is(lua_State* L, int i) {
        auto t = detail::TypeAt(L, i);
        return t == detail::Type::Function || t <= detail::Type::Nil;
    }
    // A function becomes a new reference owned by the receiver; nil an empty reference.
    static LuaFunctionRef Get(lua_State* L, int i, ArgSpot spot) {
        if (!Is(L, i)) detail::Mismatch(L, i, spot, "function");
        return detail::TakeFunction(L, i);
    }
    // An empty or released reference is pushed as nil.
    static void Push(lua_State* L, const LuaFunctionRef& ref) { detail::PushFunction(L, ref); }
};

template <class R>
R detail::CallScope::Result() {
    try {
        return detail::GetResult<R>(m_L, -1);
    } catch (const ArgError& e) {
        BadResult(e);
    }
}

template <class R, class... A>
R LuaFunctionRef::Call(A&&... args) const {
    detail::LuaCore* core = nullptr;
    int base = 0;
    lua_State* L = detail::BeginRefCall(m_slot.get(), &core, &base);
    detail::CallScope scope(core, L, base, "function reference");
    (detail::PushArg(L, std::forward<A>(args)), ...);
    scope.Run(static_cast<int>(sizeof...(A)), std::is_void_v<R> ? 0 : 1);
    if constexpr (!std::is_void_v<R>) return scope.template Result<R>();
}

}  // namespace brimble::script

template <>
struct std::hash<brimble::script::LuaFunctionRef> {
    std::size_t operator()(const brimble::script::LuaFunctionRef& ref) const { return ref.Hash(); }
};
