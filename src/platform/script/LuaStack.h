#pragma once
// Conversions between C++ values and the Lua stack, and the two helpers every bound function
// is built on: Protect (C++ exceptions become Lua errors) and StackGuard (debug builds check
// that a piece of code leaves the stack as it promised).
//
// LuaStack<T> knows one C++ type:
//   Name()             the type as error messages name it ("integer", "string", "HttpRequest")
//   Is(L, i)           whether the value at index i can be taken (used to pick overloads)
//   Get(L, i, spot)    takes it, or throws ArgError naming what was expected and what came
//   Push(L, value)     pushes a value
// Supported: bool; integers (the Lua number must be whole and in range); float and double;
// enums (as their integer); std::string, std::string_view and const char* (Lua strings only;
// views are valid during the call); std::vector<uint8_t> (a Lua string of bytes); other
// std::vector<T> (a Lua array); std::optional<T> (nil or absent is nullopt); std::tuple
// (several results); LuaFunctionRef (a Lua function, or nil for an empty reference); and bound
// classes: T* (nil, or a destroyed object, is null), T& and T (never null), std::shared_ptr<T>.
// Any other class type is taken to be a bound class; pushing or taking one that was not bound
// in the state is an error naming the type.
//
// Lua's numbers are doubles, so 64-bit integers beyond 2^53 lose precision on the way.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/script/LuaError.h"
#include "platform/script/Trackable.h"

struct lua_State;

namespace brimble::script {

class LuaFunctionRef;

// Where a value being converted sits, so that an error can say which one was wrong.
struct ArgSpot {
    enum Kind : std::uint8_t { Argument, Self, Value, Result };
    Kind kind = Argument;
    int number = 0;  // 1-based argument number; the self of a method is not counted
};

// Thrown by a conversion that cannot take a Lua value. Protect turns it into a Lua error such
// as "bad argument #2 to 'Global.Compare' (integer expected, got string)".
class ArgError : public std::runtime_error {
public:
    ArgError(ArgSpot spot, const std::string& detail) : std::runtime_error(detail), m_spot(spot) {}
    ArgSpot Spot() const { return m_spot; }

private:
    ArgSpot m_spot;
};

namespace detail {

// Lua's value types, with the numbers Lua uses for them.
enum class Type : int {
    None = -1,
    Nil = 0,
    Boolean = 1,
    LightUserdata = 2,
    Number = 3,
    String = 4,
    Table = 5,
    Function = 6,
    Userdata = 7,
    Thread = 8
};

// Thin wrappers over the Lua API, so that no header needs LuaJIT's.
Type TypeAt(lua_State* L, int index);
int Top(lua_State* L);
void SetTop(lua_State* L, int top);
// What the value at index is, for "got ..." in messages: "no value", "nil", "string", the class
// name of a bound object.
std::string Describe(lua_State* L, int index);
[[noreturn]] void Mismatch(lua_State* L, int index, ArgSpot spot, std::string_view expected);
[[noreturn]] void Fail(ArgSpot spot, const std::string& detail);

bool ToBoolean(lua_State* L, int index);
double ToNumber(lua_State* L, int index);
std::string_view ToStringView(lua_State* L, int index);
bool IsWholeNumber(lua_State* L, int index);
long long GetInteger(lua_State* L, int index, ArgSpot spot, long long min, long long max);
unsigned long long GetUnsigned(lua_State* L, int index, ArgSpot spot, unsigned long long max);
void PushNil(lua_State* L);
void PushBoolean(lua_State* L, bool value);
void PushNumber(lua_State* L, double value);
void PushString(lua_State* L, std::string_view value);
void* UpvalueLight(lua_State* L, int upvalue);

// Arrays: length of the table at index, push t[i], and build a new array.
std::size_t ArrayLength(lua_State* L, int index);
void PushElement(lua_State* L, int index, std::size_t i);
void NewArray(lua_State* L, std::size_t size);
void SetElement(lua_State* L, std::size_t i);  // t[i] = top of stack (popped); t just below

// Functions (see LuaFunctionRef.h).
LuaFunctionRef TakeFunction(lua_State* L, int index);
void PushFunction(lua_State* L, const LuaFunctionRef& ref);

// Bound classes. Each class has one ClassInfo for the whole program; its Lua face (metatable)
// is per state.
struct ClassInfo {
    std::string name;
    const ClassInfo* base = nullptr;
    void* (*toBase)(void*) = nullptr;  // converts a pointer to this class into one to `base`
};
template <class T>
ClassInfo& ClassOf() {
    static ClassInfo info{typeid(T).name()};
    return info;
}

void PushWatched(lua_State* L, const ClassInfo& cls, void* object, Watch watch);
void PushShared(lua_State* L, const ClassInfo& cls, std::shared_ptr<void> object);
bool IsObject(lua_State* L, int index, const ClassInfo& target);
// The object at index as a pointer to `target`. Nil or a destroyed object gives null when
// allowNull, an ArgError otherwise; anything else that is not such an object is an ArgError.
void* GetObject(lua_State* L, int index, const ClassInfo& target, ArgSpot spot, bool allowNull);
// The owner of a Lua-owned object (an ArgError for one Lua only watches); `object` receives
// the pointer converted to `target`.
std::shared_ptr<void> GetOwner(lua_State* L, int index, const ClassInfo& target, ArgSpot spot, void** object);

// Messages for Protect; each pushes the Lua error value.
void PushArgError(lua_State* L, const char* operation, const ArgError& error);
void PushNestedError(lua_State* L, const char* operation, const LuaError& error);
void PushCppError(lua_State* L, const char* operation, const char* what);
[[noreturn]] int Raise(lua_State* L);
// Inside a catch handler: whether the exception is not a C++ one (a Lua error unwinding).
bool IsForeignException();

template <class T>
struct IsValueLike : std::false_type {};
template <>
struct IsValueLike<std::string> : std::true_type {};
template <>
struct IsValueLike<std::string_view> : std::true_type {};
template <>
struct IsValueLike<LuaFunctionRef> : std::true_type {};
template <class T>
struct IsValueLike<std::optional<T>> : std::true_type {};
template <class T, class A>
struct IsValueLike<std::vector<T, A>> : std::true_type {};
template <class... T>
struct IsValueLike<std::tuple<T...>> : std::true_type {};
template <class T>
struct IsValueLike<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsValueLike<std::weak_ptr<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

template <class T>
Watch WatchOf(const T& object) {
    if constexpr (std::is_base_of_v<engine::Object, T>) {
        return Watch{{}, object.InstanceId(), [](std::uint64_t id, const void* p) {
                         return engine::Object::FindById(id) == static_cast<const engine::Object*>(static_cast<const T*>(p));
                     }};
    } else if constexpr (requires { ScriptWatch(object); }) {
        return ScriptWatch(object);
    } else {
        static_assert(sizeof(T) == 0,
                      "Lua can hold this class by pointer only if it can watch its lifetime: derive "
                      "from script::Trackable or engine::Object, offer ScriptWatch(const T&), or "
                      "give it to Lua by value or std::shared_ptr");
        return {};
    }
}

}  // namespace detail

// A class bound to Lua with ClassBinder: every class type that is not one of the value types.
template <class T>
concept BoundClass = std::is_class_v<T> && !detail::IsValueLike<std::remove_cv_t<T>>::value;

template <class T>
struct LuaStack;

template <>
struct LuaStack<bool> {
    static std::string Name() { return "boolean"; }
    static bool Is(lua_State* L, int i) { return detail::TypeAt(L, i) == detail::Type::Boolean; }
    static bool Get(lua_State* L, int i, ArgSpot spot) {
        if (!Is(L, i)) detail::Mismatch(L, i, spot, "boolean");
        return detail::ToBoolean(L, i);
    }
    static void Push(lua_State* L, bool v) { detail::PushBoolean(L, v); }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct LuaStack<T> {
    static std::string Name() { return "integer"; }
    static bool Is(lua_State* L, int i) { return detail::IsWholeNumber(L, i); }
    static T Get(lua_State* L, int i, ArgSpot spot) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(long long)) {
            return static_cast<T>(detail::GetUnsigned(L, i, spot, std::numeric_limits<T>::max()));
        } else {
            return static_cast<T>(detail::GetInteger(L, i, spot, std::numeric_limits<T>::min(),
                                                     static_cast<long long>(std::numeric_limits<T>::max())));
        }
    }
    static void Push(lua_State* L, T v) { detail::PushNumber(L, static_cast<double>(v)); }
};

template <class T>
requires std::is_floating_point_v<T>
struct LuaStack<T> {
    static std::string Name() { return "number"; }
    static bool Is(lua_State* L, int i) { return detail::TypeAt(L, i) == detail::Type::Number; }
    static T Get(lua_State* L, int i, ArgSpot spot) {
        if (!Is(L, i)) detail::Mismatch(L, i, spot, "number");
        return static_cast<T>(detail::ToNumber(L, i));
    }
    static void Push(lua_State* L, T v) { detail::PushNumber(L, static_cast<double>(v)); }
};

namespace detail {

// The values of an enumeration the scripts may give (EnumBinder::Closed): a number outside
// them is an ArgError naming the enumeration. Empty for an enumeration that is not closed.
template <class E>
struct ClosedEnum {
    static inline std::string name;
    static inline std::vector<long long> values;
};

}  // namespace detail

template <class T>
requires std::is_enum_v<T>
struct LuaStack<T> {
    using U = std::underlying_type_t<T>;
    static std::string Name() { return "integer"; }
    static bool Is(lua_State* L, int i) { return LuaStack<U>::Is(L, i); }
    static T Get(lua_State* L, int i, ArgSpot spot) {
        const U value = LuaStack<U>::Get(L, i, spot);
        const auto& closed = detail::ClosedEnum<T>::values;
        if (!closed.empty()) {
            bool known = false;
            for (long long v : closed) known = known || v == static_cast<long long>(value);
            if (!known)
                throw ArgError(spot, detail::ClosedEnum<T>::name + " value expected, got " +
                                         std::to_string(static_cast<long long>(value)));
        }
        return static_cast<T>(value);
    }
    static void Push(lua_State* L, T v) { LuaStack<U>::Push(L, static_cast<U>(v)); }
};

template <>
struct LuaStack<std::string_view> {
    static std::string Name() { return "string"; }
    static bool Is(lua_State* L, int i) { return detail::TypeAt(L, i) == detail::Type::String; }
    static std::string_view Get(lua_State* L, int i, ArgSpot spot) {
        if (!Is(L, i)) detail::Mismatch(L, i, spot, "string");
        return detail::ToStringView(L, i);
    }
    static void Push(lua_State* L, std::string_view v) { detail::PushString(L, v); }
};

template <>
struct LuaStack<std::string> {
    static std::string Name() { return "string"; }
    static bool Is(lua_State* L, int i) { return LuaStack<std::string_view>::Is(L, i); }
    static std::string Get(lua_State* L, int i, ArgSpot spot) {
        return std::string(LuaStack<std::string_view>::Get(L, i, spot));
    }
    static void Push(lua_State* L, std::string_view v) { detail::PushString(L, v); }
};

template <>
struct LuaStack<const char*> {
    static std::string Name() { return "string"; }
    static bool Is(lua_State* L, int i) { return LuaStack<std::string_view>::Is(L, i); }
    // Lua strings end in a NUL, so the view's data is a C string.
    static const char* Get(lua_State* L, int i, ArgSpot spot) { return LuaStack<std::string_view>::Get(L, i, spot).data(); }
    static void Push(lua_State* L, const char* v) {
        if (v)
            detail::PushString(L, v);
        else
            detail::PushNil(L);
    }
};

template <>
struct LuaStack<std::nullptr_t> {
    static std::string Name() { return "nil"; }
    static bool Is(lua_State* L, int i) { return detail::TypeAt(L, i) <= detail::Type::Nil; }
    static std::nullptr_t Get(lua_State*, int, ArgSpot) { return nullptr; }
    static void Push(lua_State* L, std::nullptr_t) { detail::PushNil(L); }
};

template <class T>
struct LuaStack<std::optional<T>> {
    static std::string Name() { return LuaStack<T>::Name() + "?"; }
    static bool Is(lua_State* L, int i) { return detail::TypeAt(L, i) <= detail::Type::Nil || LuaStack<T>::Is(L, i); }
    static std::optional<T> Get(lua_State* L, int i, ArgSpot spot) {
        if (detail::TypeAt(L, i) <= detail::Type::Nil) return std::nullopt;
        if constexpr (BoundClass<T>)
            return *LuaStack<T>::Get(L, i, spot);
        else
            return LuaStack<T>::Get(L, i, spot);
    }
    static void Push(lua_State* L, const std::optional<T>& v) {
        if (v)
            LuaStack<T>::Push(L, *v);
        else
            detail::PushNil(L);
    }
};

// Bytes travel as Lua strings.
template <>
struct LuaStack<std::vector<std::uint8_t>> {
    static std::string Name() { return "string"; }
    static bool Is(lua_State* L, int i) { return LuaStack<std::string_view>::Is(L, i); }
    static std::vector<std::uint8_t> Get(lua_State* L, int i, ArgSpot spot) {
        auto s = LuaStack<std::string_view>::Get(L, i, spot);
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }
    static void Push(lua_State* L, const std::vector<std::uint8_t>& v) {
        detail::PushString(L, std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    }
};

template <class T, class A>
struct LuaStack<std::vector<T, A>> {
    static std::string Name() { return "array of " + LuaStack<T>::Name(); }
    static bool Is(lua_State* L, int i) { return detail::TypeAt(L, i) == detail::Type::Table; }
    static std::vector<T, A> Get(lua_State* L, int i, ArgSpot spot) {
        if (!Is(L, i)) detail::Mismatch(L, i, spot, Name());
        std::vector<T, A> out;
        std::size_t n = detail::ArrayLength(L, i);
        out.reserve(n);
        int top = detail::Top(L);
        for (std::size_t k = 1; k <= n; ++k) {
            detail::PushElement(L, i, k);
            if (!LuaStack<T>::Is(L, -1)) {
                std::string got = detail::Describe(L, -1);
                detail::SetTop(L, top);
                detail::Fail(spot, "element " + std::to_string(k) + ": " + LuaStack<T>::Name() + " expected, got " + got);
            }
            if constexpr (BoundClass<T>)
                out.push_back(*LuaStack<T>::Get(L, -1, spot));
            else
                out.push_back(LuaStack<T>::Get(L, -1, spot));
            detail::SetTop(L, top);
        }
        return out;
    }
    static void Push(lua_State* L, const std::vector<T, A>& v) {
        detail::NewArray(L, v.size());
        for (std::size_t k = 0; k < v.size(); ++k) {
            LuaStack<T>::Push(L, v[k]);
            detail::SetElement(L, k + 1);
        }
    }
};

// A bound class by value: Get gives a pointer that is never null (callers dereference it), Push
// gives Lua its own copy.
template <BoundClass T>
struct LuaStack<T> {
    static std::string Name() { return detail::ClassOf<T>().name; }
    static bool Is(lua_State* L, int i) { return detail::IsObject(L, i, detail::ClassOf<T>()); }
    static T* Get(lua_State* L, int i, ArgSpot spot) {
        return static_cast<T*>(detail::GetObject(L, i, detail::ClassOf<T>(), spot, false));
    }
    template <class V>
    static void Push(lua_State* L, V&& value) {
        auto owned = std::make_shared<T>(std::forward<V>(value));
        detail::PushShared(L, detail::ClassOf<T>(), std::static_pointer_cast<void>(std::move(owned)));
    }
};

template <BoundClass T>
struct LuaStack<T*> {
    using C = std::remove_cv_t<T>;
    static std::string Name() { return detail::ClassOf<C>().name; }
    static bool Is(lua_State* L, int i) {
        return detail::TypeAt(L, i) <= detail::Type::Nil || detail::IsObject(L, i, detail::ClassOf<C>());
    }
    static T* Get(lua_State* L, int i, ArgSpot spot) {
        return static_cast<T*>(detail::GetObject(L, i, detail::ClassOf<C>(), spot, true));
    }
    static void Push(lua_State* L, T* object) {
        if (!object) return detail::PushNil(L);
        detail::PushWatched(L, detail::ClassOf<C>(), const_cast<C*>(object), detail::WatchOf<C>(*object));
    }
};

template <BoundClass T>
struct LuaStack<std::shared_ptr<T>> {
    using C = std::remove_cv_t<T>;
    static std::string Name() { return detail::ClassOf<C>().name; }
    static bool Is(lua_State* L, int i) { return LuaStack<T*>::Is(L, i); }
    static std::shared_ptr<T> Get(lua_State* L, int i, ArgSpot spot) {
        if (detail::TypeAt(L, i) <= detail::Type::Nil) return nullptr;
        void* object = nullptr;
        auto owner = detail::GetOwner(L, i, detail::ClassOf<C>(), spot, &object);
        return std::shared_ptr<T>(std::move(owner), static_cast<T*>(object));
    }
    static void Push(lua_State* L, const std::shared_ptr<T>& object) {
        if (!object) return detail::PushNil(L);
        detail::PushShared(L, detail::ClassOf<C>(), std::shared_ptr<void>(object, const_cast<C*>(object.get())));
    }
};

// A weak pointer is pushed as a watched handle: Lua does not keep the object alive.
template <BoundClass T>
struct LuaStack<std::weak_ptr<T>> {
    using C = std::remove_cv_t<T>;
    static std::string Name() { return detail::ClassOf<C>().name; }
    static void Push(lua_State* L, const std::weak_ptr<T>& object) {
        auto strong = object.lock();
        if (!strong) return detail::PushNil(L);
        detail::PushWatched(L, detail::ClassOf<C>(), const_cast<C*>(strong.get()), Watch{std::weak_ptr<const void>(object)});
    }
};

namespace detail {

// How a parameter of type P is taken from Lua: the value is stored in Stored while the call
// runs and handed over by Pass.
template <class P>
struct Arg {
    using V = std::remove_cvref_t<P>;
    using Stored = decltype(LuaStack<V>::Get(nullptr, 0, ArgSpot{}));
    static constexpr bool Optional = IsOptional<V>::value;
    static std::string Name() { return LuaStack<V>::Name(); }
    static bool Is(lua_State* L, int i) { return LuaStack<V>::Is(L, i); }
    static Stored Get(lua_State* L, int i, ArgSpot spot) { return LuaStack<V>::Get(L, i, spot); }
    static decltype(auto) Pass(Stored& stored) {
        if constexpr (BoundClass<V>)
            return *stored;
        else
            return std::move(stored);
    }
};

// Pushes one value returned by C++ (R is the declared result type): a reference to a bound
// object becomes a watched handle, a bound object by value a Lua-owned copy, a tuple several
// values. Returns the number of values pushed.
template <class R, class V>
int PushReturn(lua_State* L, V&& value) {
    using U = std::remove_cvref_t<R>;
    if constexpr (IsTuple<U>::value) {
        std::apply([L](auto&&... item) { (PushReturn<decltype(item)>(L, std::forward<decltype(item)>(item)), ...); },
                   std::forward<V>(value));
        return static_cast<int>(std::tuple_size_v<U>);
    } else if constexpr (BoundClass<U> && std::is_lvalue_reference_v<R>) {
        LuaStack<U*>::Push(L, &value);
        return 1;
    } else {
        LuaStack<U>::Push(L, std::forward<V>(value));
        return 1;
    }
}

// Pushes one argument of a call from C++ into Lua. A bound object passed by reference becomes
// a watched handle (Lua does not copy or own it); one passed as a temporary a Lua-owned copy.
template <class A>
void PushArg(lua_State* L, A&& value) {
    using U = std::remove_cvref_t<A>;
    if constexpr (std::is_array_v<U>) {
        detail::PushString(L, std::string_view(value));
    } else if constexpr (BoundClass<U> && std::is_lvalue_reference_v<A>) {
        LuaStack<U*>::Push(L, const_cast<U*>(&value));
    } else {
        LuaStack<U>::Push(L, std::forward<A>(value));
    }
}

// Takes the result of a call from C++ into Lua.
template <class R>
R GetResult(lua_State* L, int index) {
    static_assert(!std::is_same_v<R, std::string_view> && !std::is_same_v<R, const char*>,
                  "a Lua result must be copied: use std::string");
    static_assert(!std::is_reference_v<R>, "a Lua result is returned by value");
    if constexpr (BoundClass<R>)
        return *LuaStack<R>::Get(L, index, ArgSpot{ArgSpot::Result, 1});
    else
        return LuaStack<R>::Get(L, index, ArgSpot{ArgSpot::Result, 1});
}

}  // namespace detail

// Runs a bound function's body and turns any C++ exception it throws into a Lua error naming
// the operation. The Lua error is raised after the catch has ended, because raising it
// long-jumps: nothing with a destructor may be alive in the frames it jumps over. `body`
// returns the number of results it pushed.
template <class Body>
int Protect(lua_State* L, const char* operation, Body&& body) {
    try {
        return body();
    } catch (const ArgError& e) {
        detail::PushArgError(L, operation, e);
    } catch (const LuaError& e) {
        detail::PushNestedError(L, operation, e);
    } catch (const std::exception& e) {
        detail::PushCppError(L, operation, e.what());
    } catch (...) {
        // A Lua error raised inside the body (a finalizer run by an allocation) unwinds as a
        // foreign exception: it goes on to its protected call as it is.
        if (detail::IsForeignException()) throw;
        detail::PushCppError(L, operation, "unknown C++ exception");
    }
    return detail::Raise(L);
}

// In debug builds, checks on scope exit that the stack is `delta` values higher than on entry
// (skipped while an exception unwinds); a mismatch is logged as an assertion and aborts. In
// release builds it does nothing.
class StackGuard {
public:
#ifndef NDEBUG
    StackGuard(lua_State* L, int delta, const char* where);
    ~StackGuard();
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

private:
    lua_State* m_L;
    int m_expected;
    int m_exceptions;
    const char* m_where;
#else
    StackGuard(lua_State*, int, const char*) {}
#endif
};

}  // namespace brimble::script
