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
//   - The call runs entirely inside a protected call (see ProtectedCall): an error raised
//     while its arguments are pushed (a finalizer run by the collector) is an error of the
//     call, never an unprotected one. Nesting is limited to kMaxCallDepth calls.
// Main thread only, like everything in the script layer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/script/LuaStack.h"

namespace brimble::script {

namespace detail {
class LuaCore;
struct RefSlot;

// A reference to a callable that pushes values or takes results, made without allocating: a
// protected call runs it on the Lua stack.
class StackStep {
public:
    StackStep() = default;
    template <class F>
    explicit StackStep(F& f) : m_ctx(&f), m_fn([](void* c, lua_State* L) { (*static_cast<F*>(c))(L); }) {}
    explicit operator bool() const { return m_fn != nullptr; }
    void operator()(lua_State* L) const { m_fn(m_ctx, L); }

private:
    void* m_ctx = nullptr;
    void (*m_fn)(void*, lua_State*) = nullptr;
};

// What a call from C++ into Lua runs.
struct CallTarget {
    enum Kind : std::uint8_t {
        Named,      // the function `text` ("Launcher.OnInitOK"), looked up from the globals
        Reference,  // the function of `slot`
        File,       // the script file whose module path is `text`
        Source,     // the source text `text`, loaded with the chunk name `chunkName`
        Beat,       // beat event number `beat` (its fire function and event object)
        Collect,    // no call: a full garbage collection (finalizers run)
    };
    Kind kind = Named;
    std::string_view text;
    std::string_view chunkName;
    const RefSlot* slot = nullptr;
    int beat = 0;
};

// The most calls from C++ into Lua that may be in progress at once (a script calling the host
// calling the script ...). One more is refused with the Lua error "stack overflow ...".
constexpr int kMaxCallDepth = 200;

// The one path of every call from C++ into Lua. Everything that can allocate, and so run a
// finalizer that raises, happens inside one protected call: finding the function, pushing the
// arguments (pushArgs), the call, and taking the first result (takeResult, when nresults is 1).
// The stack is back where it was afterwards, whatever happened. Failures throw LuaError
// (LuaFunctionMissing for a named function that does not exist); a script error is logged with
// its traceback first when the call is the outermost one.
void ProtectedCall(LuaCore* core, const CallTarget& target, StackStep pushArgs, int nresults, StackStep takeResult);
// Looks up a named function inside a protected call: false when there is none; otherwise
// `take` runs with the function on top of the stack.
bool ProtectedLookup(LuaCore* core, std::string_view qualifiedName, StackStep take);

// The core of a reference, checked: throws LuaError for an empty, released or closed reference.
LuaCore* CoreOfRef(const RefSlot* slot);

// Calls target with the arguments, converting the first result to R.
template <class R, class... A>
R CallWith(LuaCore* core, const CallTarget& target, A&&... args) {
    auto push = [&]([[maybe_unused]] lua_State* L) { (PushArg(L, std::forward<A>(args)), ...); };
    if constexpr (std::is_void_v<R>) {
        ProtectedCall(core, target, StackStep(push), 0, StackStep());
    } else {
        std::optional<R> result;
        auto take = [&](lua_State* L) { result.emplace(GetResult<R>(L, -1)); };
        ProtectedCall(core, target, StackStep(push), 1, StackStep(take));
        return std::move(*result);
    }
}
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

template <class R, class... A>
R LuaFunctionRef::Call(A&&... args) const {
    detail::CallTarget target;
    target.kind = detail::CallTarget::Reference;
    target.slot = m_slot.get();
    return detail::CallWith<R>(detail::CoreOfRef(m_slot.get()), target, std::forward<A>(args)...);
}

}  // namespace brimble::script

template <>
struct std::hash<brimble::script::LuaFunctionRef> {
    std::size_t operator()(const brimble::script::LuaFunctionRef& ref) const { return ref.Hash(); }
};
