#pragma once
// The binding vocabulary: how a C++ class gets its Lua face.
//
// An exposure file sits next to the class it exposes (Global.cpp and GlobalLua.cpp) and is a
// short table of names:
//
//     void BindGlobal(script::LuaState& lua) {
//         lua.StaticClass("Global")
//             .Field("MinorVersion", &Global::MinorVersion)      // read and write
//             .Field("Channel", &Global::Channel)                // const variable: read-only
//             .Property("BigVersion", &Global::GetBigVersion)    // getter only: read-only
//             .Function("CompareVersion", &Global::CompareVersion)
//             .Function("Format", script::Overload(             // picked by count and type
//                 static_cast<std::string (*)(int)>(&Global::Format),
//                 static_cast<std::string (*)(const std::string&, int)>(&Global::Format)));
//         lua.Enum("ServerType")
//             .Value("Unknown", ServerType::Unknown).Value("Gate", ServerType::Gate);
//         lua.Class<HttpRequest>("HttpRequest")
//             .Method("Abort", &HttpRequest::Abort)              // request:Abort()
//             .Property("State", &HttpRequest::State)            // request.State
//             .Property("Tag", &HttpRequest::Tag, &HttpRequest::SetTag)
//             .Field("Priority", &HttpRequest::Priority)         // data member
//             .Function("Create", &HttpRequest::Create);         // HttpRequest.Create(...)
//     }
//
// StaticClass(name)   a global table of static members. Field(name, &variable) binds a static
//                     variable by pointer: Lua reads and writes the C++ variable itself (a
//                     const variable is read-only). Property(name, getter[, setter]) binds
//                     functions. Function(name, f) binds a function pointer or a lambda.
// Class<T>(name)      the same static members, plus the face of T's objects: Method(name, f)
//                     for member functions (or functions taking T& / T* first), Field(name,
//                     &T::member) for data members (copied out to Lua), Property(name, getter
//                     [, setter]) where a getter taking the object is an instance property and
//                     one taking nothing a static property, Base<B>() to inherit B's members
//                     (bind B first, completely), Constructor(factory) for T.New(...).
// Enum(name)          a read-only table of integers: HintCode.Retry.
// Overload(f, g, ...) several functions under one name; the first whose argument count and
//                     types match the call is run (list the more specific ones first: an
//                     integer also matches a number parameter).
// LuaState::Function(name, f) a global function.
//
// Every one of these takes a doc line as its last argument: what the member is or returns,
// and whether it raises. The line goes into the script API reference (ApiReference.h); the
// reference test fails for a member bound without one.
//     .Function("CompareVersion", &Global::CompareVersion, "(a, b) -> -1, 0 or 1")
//
// Arguments and results are converted as LuaStack.h describes. Objects given to Lua:
//   T* or T&             a handle Lua does not own; the object must be watchable (Trackable.h):
//                        once it is destroyed, using the handle is the Lua error
//                        "HttpRequest object has been destroyed", and passing it as a T*
//                        argument passes null. Pushing the same object twice gives the same
//                        Lua value, so handles can be compared and used as table keys.
//   std::shared_ptr<T>   Lua shares ownership.
//   T by value           Lua owns a copy.
// Parameters: T& and T never receive null (nil or a destroyed object is an error); T* receives
// null for nil or a destroyed object, so a function taking T* must test it.
//
// Errors reaching the scripts always name the operation and what was wrong:
//   bad argument #2 to 'Global.CompareVersion' (integer expected, got string)
//   bad self for 'HttpRequest:Abort' (HttpRequest expected, got nil; call methods with ':')
//   Global.Format: no overload takes (boolean); candidates: (integer), (string, integer)
//   bad value for 'Global.MinorVersion' (integer expected, got string)
//   Global.Channel is read-only / Global has no member 'Chanel'
// A C++ exception thrown by a bound function becomes the Lua error "<operation>: <what()>".
// Unknown names are errors both when read and when written, so a misspelt setting fails loudly.
// Objects with methods are called with ':' (request:Abort()); static members with '.'.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/engine/EnumNames.h"
#include "platform/script/ApiReference.h"
#include "platform/script/LuaFunctionRef.h"
#include "platform/script/LuaStack.h"

namespace brimble::script {

class LuaState;

template <class... F>
struct OverloadSet {
    std::tuple<F...> candidates;
};

// Several functions under one name, tried in the order given.
template <class... F>
OverloadSet<std::decay_t<F>...> Overload(F&&... f) {
    return {{std::forward<F>(f)...}};
}

namespace detail {

class LuaCore;
struct ClassTables;

// Everything a bound function or property needs at call time; owned by the state.
struct HolderBase {
    virtual ~HolderBase() = default;
    std::string name;  // "Global.Format", "HttpRequest:Abort", "Global.MinorVersion"
};

struct PropertyBase : HolderBase {
    bool writable = false;
    virtual int Get(lua_State* L, int self) = 0;
    virtual void Set(lua_State* L, int self, int value) = 0;
};

// ---- signatures of callables ----

template <class R, class... P>
struct SignatureOf {
    using Result = R;
    using Params = std::tuple<P...>;
    static constexpr std::size_t Count = sizeof...(P);
};

template <class F>
struct CallOperator;
template <class L, class R, class... P>
struct CallOperator<R (L::*)(P...)> : SignatureOf<R, P...> {};
template <class L, class R, class... P>
struct CallOperator<R (L::*)(P...) const> : SignatureOf<R, P...> {};
template <class L, class R, class... P>
struct CallOperator<R (L::*)(P...) noexcept> : SignatureOf<R, P...> {};
template <class L, class R, class... P>
struct CallOperator<R (L::*)(P...) const noexcept> : SignatureOf<R, P...> {};

// Free functions and lambdas give their parameters; member functions their object first.
template <class F>
struct Signature : CallOperator<decltype(&F::operator())> {};
template <class R, class... P>
struct Signature<R (*)(P...)> : SignatureOf<R, P...> {};
template <class R, class... P>
struct Signature<R (*)(P...) noexcept> : SignatureOf<R, P...> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...)> : SignatureOf<R, C&, P...> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const> : SignatureOf<R, const C&, P...> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) noexcept> : SignatureOf<R, C&, P...> {};
template <class R, class C, class... P>
struct Signature<R (C::*)(P...) const noexcept> : SignatureOf<R, const C&, P...> {};

template <class F, std::size_t I>
using ParamAt = std::tuple_element_t<I, typename Signature<F>::Params>;

// The class of a self parameter (T&, const T&, T*, const T*).
template <class P>
using SelfClass = std::remove_cv_t<std::remove_pointer_t<std::remove_cvref_t<P>>>;

template <class P>
decltype(auto) PassSelf(SelfClass<P>* object) {
    if constexpr (std::is_pointer_v<std::remove_cvref_t<P>>)
        return object;
    else
        return (*object);
}

template <class C>
C* SelfOf(lua_State* L, int index) {
    return static_cast<C*>(GetObject(L, index, ClassOf<C>(), ArgSpot{ArgSpot::Self, 0}, false));
}

template <class T>
auto TakeValue(lua_State* L, int index, ArgSpot spot) {
    if constexpr (BoundClass<T>)
        return T(*LuaStack<T>::Get(L, index, spot));
    else
        return LuaStack<T>::Get(L, index, spot);
}

// ---- calling ----

template <bool Method, class P, std::size_t I>
typename Arg<P>::Stored GetParam(lua_State* L) {
    if constexpr (Method && I == 0) {
        static_assert(BoundClass<SelfClass<P>>, "a method's first parameter is its object (T&, T*)");
        return SelfOf<SelfClass<P>>(L, 1);
    } else {
        return Arg<P>::Get(L, static_cast<int>(I) + 1, ArgSpot{ArgSpot::Argument, static_cast<int>(Method ? I : I + 1)});
    }
}

template <bool Method, class F, class... P, std::size_t... I>
int InvokeWith(lua_State* L, F& f, std::type_identity<std::tuple<P...>>, std::index_sequence<I...>) {
    using R = typename Signature<F>::Result;
    std::tuple<typename Arg<P>::Stored...> args{GetParam<Method, P, I>(L)...};
    if constexpr (std::is_void_v<R>) {
        std::invoke(f, Arg<P>::Pass(std::get<I>(args))...);
        return 0;
    } else {
        return PushReturn<R>(L, std::invoke(f, Arg<P>::Pass(std::get<I>(args))...));
    }
}

template <bool Method, class F>
int Invoke(lua_State* L, F& f) {
    using Sig = Signature<F>;
    static_assert(!Method || Sig::Count >= 1, "a method takes its object first");
    return InvokeWith<Method>(L, f, std::type_identity<typename Sig::Params>{}, std::make_index_sequence<Sig::Count>{});
}

template <bool Method, class P, std::size_t I>
bool ParamIs(lua_State* L) {
    if constexpr (Method && I == 0)
        return IsObject(L, 1, ClassOf<SelfClass<P>>());
    else
        return Arg<P>::Is(L, static_cast<int>(I) + 1);
}

template <class... P>
constexpr int TrailingOptional() {
    constexpr bool optional[] = {Arg<P>::Optional..., false};
    int n = 0;
    for (int i = static_cast<int>(sizeof...(P)) - 1; i >= 0 && optional[i]; --i) ++n;
    return n;
}

template <bool Method, class... P, std::size_t... I>
bool MatchesWith(lua_State* L, int nargs, std::type_identity<std::tuple<P...>>, std::index_sequence<I...>) {
    constexpr int most = static_cast<int>(sizeof...(P));
    constexpr int least = most - TrailingOptional<P...>();
    if (nargs < least || nargs > most) return false;
    return ((static_cast<int>(I) >= nargs || ParamIs<Method, P, I>(L)) && ...);
}

template <bool Method, class F>
bool Matches(lua_State* L, int nargs) {
    using Sig = Signature<F>;
    return MatchesWith<Method>(L, nargs, std::type_identity<typename Sig::Params>{}, std::make_index_sequence<Sig::Count>{});
}

template <bool Method, class... P, std::size_t... I>
std::string DescribeParams(std::type_identity<std::tuple<P...>>, std::index_sequence<I...>) {
    std::string out = "(";
    bool first = true;
    ((Method && I == 0 ? void() : (out += (first ? "" : ", ") + Arg<P>::Name(), first = false, void())), ...);
    return out + ")";
}

std::string DescribeArguments(lua_State* L, int first);
[[noreturn]] void NoOverload(lua_State* L, bool method, const std::string& candidates);

template <bool Method, std::size_t K, class... F>
int TryOverloads(lua_State* L, std::tuple<F...>& fs, int nargs) {
    if constexpr (Method && K == 0) {
        // A method called without its object (with '.' instead of ':') is named as such.
        using First = std::tuple_element_t<0, std::tuple<F...>>;
        using C = SelfClass<ParamAt<First, 0>>;
        if (!IsObject(L, 1, ClassOf<C>())) Mismatch(L, 1, ArgSpot{ArgSpot::Self, 0}, ClassOf<C>().name);
    }
    if constexpr (K == sizeof...(F)) {
        std::string candidates;
        std::apply(
            [&](auto&... f) {
                ((candidates +=
                  (candidates.empty() ? "" : ", ") +
                  DescribeParams<Method>(std::type_identity<typename Signature<std::decay_t<decltype(f)>>::Params>{},
                                         std::make_index_sequence<Signature<std::decay_t<decltype(f)>>::Count>{})),
                 ...);
            },
            fs);
        NoOverload(L, Method, candidates);
    } else {
        using F_K = std::tuple_element_t<K, std::tuple<F...>>;
        if (Matches<Method, F_K>(L, nargs)) return Invoke<Method>(L, std::get<K>(fs));
        return TryOverloads<Method, K + 1>(L, fs, nargs);
    }
}

template <class F>
struct IsOverloadSet : std::false_type {};
template <class... F>
struct IsOverloadSet<OverloadSet<F...>> : std::true_type {};

template <class F, bool Method>
struct FunctionHolder final : HolderBase {
    explicit FunctionHolder(F fn) : f(std::move(fn)) {}
    int Invoke(lua_State* L) {
        if constexpr (IsOverloadSet<F>::value)
            return TryOverloads<Method, 0>(L, f.candidates, Top(L));
        else
            return detail::Invoke<Method>(L, f);
    }
    F f;
};

template <class H>
int Trampoline(lua_State* L) {
    auto* holder = static_cast<H*>(UpvalueLight(L, 1));
    return Protect(L, holder->name.c_str(), [&] { return holder->Invoke(L); });
}

// ---- types as the API reference lists them ----

template <class R>
std::string ResultName() {
    using U = std::remove_cvref_t<R>;
    if constexpr (std::is_void_v<U>) {
        return {};
    } else if constexpr (IsTuple<U>::value) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::string out;
            ((out += (I ? ", " : "") + ResultName<std::tuple_element_t<I, U>>()), ...);
            return out;
        }
        (std::make_index_sequence<std::tuple_size_v<U>>{});
    } else {
        return LuaStack<U>::Name();
    }
}

template <bool Method, class F>
std::string SignatureText() {
    using Sig = Signature<F>;
    std::string params =
        DescribeParams<Method>(std::type_identity<typename Sig::Params>{}, std::make_index_sequence<Sig::Count>{});
    std::string result = ResultName<typename Sig::Result>();
    return result.empty() ? params : params + " -> " + result;
}

template <bool Method, class F>
struct Signatures {
    static std::vector<std::string> Get() { return {SignatureText<Method, F>()}; }
};
template <bool Method, class... F>
struct Signatures<Method, OverloadSet<F...>> {
    static std::vector<std::string> Get() { return {SignatureText<Method, F>()...}; }
};

template <class T>
std::function<std::vector<std::string>()> ValueType() {
    return [] { return std::vector<std::string>{ResultName<T>()}; };
}

// ---- properties ----

template <class T>
struct StaticField final : PropertyBase {
    explicit StaticField(T* v) : variable(v) { writable = !std::is_const_v<T>; }
    int Get(lua_State* L, int) override {
        LuaStack<std::remove_cv_t<T>>::Push(L, *variable);
        return 1;
    }
    void Set(lua_State* L, int, int value) override {
        if constexpr (!std::is_const_v<T>) *variable = TakeValue<T>(L, value, ArgSpot{ArgSpot::Value, 0});
    }
    T* variable;
};

template <class C, class M>
struct MemberField final : PropertyBase {
    explicit MemberField(M C::*m) : member(m) { writable = !std::is_const_v<M>; }
    int Get(lua_State* L, int self) override {
        LuaStack<std::remove_cv_t<M>>::Push(L, SelfOf<C>(L, self)->*member);
        return 1;
    }
    void Set(lua_State* L, int self, int value) override {
        if constexpr (!std::is_const_v<M>) {
            C* object = SelfOf<C>(L, self);
            object->*member = TakeValue<M>(L, value, ArgSpot{ArgSpot::Value, 0});
        }
    }
    M C::*member;
};

// Getter and optional setter functions. A getter with one parameter (the object) makes an
// instance property, one with none a static property.
template <class G, class S>
struct Accessor final : PropertyBase {
    static constexpr bool Instance = Signature<G>::Count == 1;
    Accessor(G g, S s) : getter(std::move(g)), setter(std::move(s)) { writable = !std::is_same_v<S, std::nullptr_t>; }
    int Get(lua_State* L, int self) override {
        using R = typename Signature<G>::Result;
        if constexpr (Instance) {
            using P = ParamAt<G, 0>;
            return PushReturn<R>(L, std::invoke(getter, PassSelf<P>(SelfOf<SelfClass<P>>(L, self))));
        } else {
            (void)self;
            return PushReturn<R>(L, std::invoke(getter));
        }
    }
    void Set(lua_State* L, int self, int value) override {
        if constexpr (!std::is_same_v<S, std::nullptr_t>) {
            using SS = Signature<S>;
            using V = std::tuple_element_t<SS::Count - 1, typename SS::Params>;
            if constexpr (Instance) {
                static_assert(SS::Count == 2, "an instance setter takes the object and the value");
                using P = ParamAt<S, 0>;
                auto* object = SelfOf<SelfClass<P>>(L, self);
                auto v = Arg<V>::Get(L, value, ArgSpot{ArgSpot::Value, 0});
                std::invoke(setter, PassSelf<P>(object), Arg<V>::Pass(v));
            } else {
                static_assert(SS::Count == 1, "a static setter takes the value");
                auto v = Arg<V>::Get(L, value, ArgSpot{ArgSpot::Value, 0});
                std::invoke(setter, Arg<V>::Pass(v));
            }
        }
    }
    G getter;
    S setter;
};

// ---- registration (LuaBinder.cpp) ----

using CFunction = int (*)(lua_State*);

// The tables of the class `name`, made (and published as a global) on first use. With `cls`
// the class also gets an instance face, registered for cls.
ClassTables& OpenClass(LuaCore* core, const std::string& name, ClassInfo* cls);
int OpenEnum(LuaCore* core, const std::string& name);
// Keeps `holder` for the state's lifetime and sets table[name] to a closure of `fn` over it.
void AddFunction(LuaCore* core, int tableRef, const std::string& name, CFunction fn, HolderBase* holder);
void AddGlobalFunction(LuaCore* core, const std::string& name, CFunction fn, HolderBase* holder);
void AddProperty(LuaCore* core, int propsRef, const std::string& name, PropertyBase* property);
void AddEnumValue(LuaCore* core, int enumRef, const std::string& name, double value);
void InheritMembers(LuaCore* core, ClassTables& derived, const ClassInfo& base);
HolderBase* Keep(LuaCore* core, std::unique_ptr<HolderBase> holder);
// Adds an exposure to the state's API record (ApiReference.h).
void Record(LuaCore* core, ApiEntry entry);
// The record's entry of the class or table `name`: its doc line and base class.
void RecordClass(LuaCore* core, const std::string& name, std::string_view doc, const std::string& base = {});

template <bool Method, class F>
void Bind(LuaCore* core, int tableRef, const std::string& fullName, const std::string& name, F f) {
    auto holder = std::make_unique<FunctionHolder<F, Method>>(std::move(f));
    holder->name = fullName;
    auto* kept = Keep(core, std::move(holder));
    AddFunction(core, tableRef, name, &Trampoline<FunctionHolder<F, Method>>, kept);
}

}  // namespace detail

// A static class: a global table of functions, settings and properties.
class StaticClassBinder {
public:
    StaticClassBinder(detail::LuaCore* core, std::string name, detail::ClassInfo* cls = nullptr, std::string_view doc = {});

    template <class F>
    StaticClassBinder& Function(const std::string& name, F f, std::string_view doc = {}) {
        detail::Bind<false>(m_core, FunctionsRef(), m_name + "." + name, name, std::move(f));
        Note(ApiEntry::Kind::Function, name, false, false, doc, [] { return detail::Signatures<false, F>::Get(); });
        return *this;
    }
    // A static variable, read and written in place; const makes it read-only.
    template <class T>
    requires(!std::is_function_v<T>) StaticClassBinder& Field(const std::string& name, T* variable,
                                                              std::string_view doc = {}) {
        AddStatic(name, std::make_unique<detail::StaticField<T>>(variable));
        Note(ApiEntry::Kind::Field, name, false, !std::is_const_v<T>, doc, detail::ValueType<T>());
        return *this;
    }
    template <class G>
    StaticClassBinder& Property(const std::string& name, G getter, std::string_view doc = {}) {
        static_assert(detail::Signature<G>::Count == 0, "a static getter takes no parameter");
        AddStatic(name, std::make_unique<detail::Accessor<G, std::nullptr_t>>(std::move(getter), nullptr));
        Note(ApiEntry::Kind::Property, name, false, false, doc, detail::ValueType<typename detail::Signature<G>::Result>());
        return *this;
    }
    template <class G, class S>
    requires(!std::is_convertible_v<S, std::string_view>) StaticClassBinder& Property(const std::string& name, G getter,
                                                                                      S setter, std::string_view doc = {}) {
        static_assert(detail::Signature<G>::Count == 0, "a static getter takes no parameter");
        AddStatic(name, std::make_unique<detail::Accessor<G, S>>(std::move(getter), std::move(setter)));
        Note(ApiEntry::Kind::Property, name, false, true, doc, detail::ValueType<typename detail::Signature<G>::Result>());
        return *this;
    }
    // A function that works on the Lua stack itself, for the rare operation the vocabulary
    // does not cover; it must use Protect for anything that can throw. Its doc line names
    // its arguments and results, since the reference cannot read them from a signature.
    StaticClassBinder& RawFunction(const std::string& name, detail::CFunction fn, std::string_view doc = {});

protected:
    int FunctionsRef() const;
    int MethodsRef() const;
    void AddInstance(const std::string& name, std::unique_ptr<detail::PropertyBase> property);
    void AddStatic(const std::string& name, std::unique_ptr<detail::PropertyBase> property);
    void Note(ApiEntry::Kind kind, const std::string& name, bool instance, bool writable, std::string_view doc,
              std::function<std::vector<std::string>()> types);

    detail::LuaCore* m_core;
    std::string m_name;
    detail::ClassTables* m_tables;
};

// A class whose objects Lua can hold, with its static members too.
template <class T>
class ClassBinder : public StaticClassBinder {
public:
    ClassBinder(detail::LuaCore* core, std::string name, std::string_view doc = {})
        : StaticClassBinder(core, std::move(name), &detail::ClassOf<T>(), doc) {}

    template <class F>
    ClassBinder& Function(const std::string& name, F f, std::string_view doc = {}) {
        StaticClassBinder::Function(name, std::move(f), doc);
        return *this;
    }
    template <class F>
    ClassBinder& Method(const std::string& name, F f, std::string_view doc = {}) {
        detail::Bind<true>(m_core, MethodsRef(), m_name + ":" + name, name, std::move(f));
        Note(ApiEntry::Kind::Method, name, true, false, doc, [] { return detail::Signatures<true, F>::Get(); });
        return *this;
    }
    template <class M>
    ClassBinder& Field(const std::string& name, M T::*member, std::string_view doc = {}) {
        AddInstance(name, std::make_unique<detail::MemberField<T, M>>(member));
        Note(ApiEntry::Kind::Field, name, true, !std::is_const_v<M>, doc, detail::ValueType<M>());
        return *this;
    }
    template <class V>
    requires(!std::is_function_v<V>) ClassBinder& Field(const std::string& name, V* variable, std::string_view doc = {}) {
        StaticClassBinder::Field(name, variable, doc);
        return *this;
    }
    template <class G>
    ClassBinder& Property(const std::string& name, G getter, std::string_view doc = {}) {
        return AddAccessor(name, std::make_unique<detail::Accessor<G, std::nullptr_t>>(std::move(getter), nullptr), doc);
    }
    template <class G, class S>
    requires(!std::is_convertible_v<S, std::string_view>) ClassBinder& Property(const std::string& name, G getter, S setter,
                                                                                std::string_view doc = {}) {
        return AddAccessor(name, std::make_unique<detail::Accessor<G, S>>(std::move(getter), std::move(setter)), doc);
    }
    // Objects of T are accepted where B is expected and have B's members. B must be bound,
    // with all its members, before this call.
    template <class B>
    ClassBinder& Base() {
        static_assert(std::is_base_of_v<B, T>, "Base<B>() needs T derived from B");
        auto& info = detail::ClassOf<T>();
        info.base = &detail::ClassOf<B>();
        info.toBase = [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); };
        detail::InheritMembers(m_core, *m_tables, detail::ClassOf<B>());
        detail::RecordClass(m_core, m_name, {}, detail::ClassOf<B>().name);
        return *this;
    }
    // T.New(...) from a factory returning T, std::shared_ptr<T> or a pointer; or overloads.
    template <class F>
    requires(!std::is_convertible_v<F, std::string_view>) ClassBinder& Constructor(F factory, std::string_view doc = {}) {
        return Function("New", std::move(factory), doc);
    }
    // T.New(args...) constructing T from the given parameter types; Lua owns the object.
    template <class... A>
    ClassBinder& Constructor(std::string_view doc = {}) {
        return Function(
            "New", [](A... args) { return T(std::move(args)...); }, doc);
    }
    ClassBinder& RawFunction(const std::string& name, detail::CFunction fn, std::string_view doc = {}) {
        StaticClassBinder::RawFunction(name, fn, doc);
        return *this;
    }

private:
    template <class P>
    ClassBinder& AddAccessor(const std::string& name, std::unique_ptr<P> property, std::string_view doc) {
        const bool writable = property->writable;
        if constexpr (P::Instance)
            AddInstance(name, std::move(property));
        else
            AddStatic(name, std::move(property));
        Note(ApiEntry::Kind::Property, name, P::Instance, writable, doc, [] {
            return std::vector<std::string>{detail::ResultName<typename detail::Signature<decltype(P::getter)>::Result>()};
        });
        return *this;
    }
};

// A read-only table of named integers.
class EnumBinder {
public:
    EnumBinder(detail::LuaCore* core, std::string name, std::string_view doc = {});
    template <class E>
    EnumBinder& Value(const std::string& name, E value, std::string_view doc = {}) {
        static_assert(std::is_enum_v<E> || std::is_integral_v<E>, "an enumeration value is an enum or an integer");
        const auto number = static_cast<long long>(value);
        detail::AddEnumValue(m_core, m_ref, name, static_cast<double>(number));
        NoteValue(name, number, doc);
        m_values.push_back(number);
        return *this;
    }
    // The values given so far are the only ones the scripts may pass where the host takes an
    // E: another number is an error naming this enumeration ("Overflow value expected, got 9").
    template <class E>
    requires std::is_enum_v<E> EnumBinder& Closed() {
        detail::ClosedEnum<E>::name = m_name;
        detail::ClosedEnum<E>::values = m_values;
        return *this;
    }
    // Every entry of an enumeration's name table.
    template <class E, std::size_t N>
    EnumBinder& Values(const EnumName<E> (&table)[N]) {
        for (const auto& entry : table) Value(entry.name, entry.value);
        return *this;
    }

private:
    void NoteValue(const std::string& name, long long value, std::string_view doc);

    detail::LuaCore* m_core;
    std::string m_name;
    int m_ref;
    std::vector<long long> m_values;
};

}  // namespace brimble::script
