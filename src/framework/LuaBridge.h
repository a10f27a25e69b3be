#pragma once
// Glue between the host's script-facing types and the Lua layer, for exposure files.
//  - ScriptObjectTypes: how to push a host object whose class is known only at run time
//    (a manager found by name, an object inside a ScriptValue). Each exposure registers the
//    classes it binds with ScriptObjectTypes::Register<T>(); an object is pushed as its own
//    class when registered, else as the most recently registered class it derives from.
//  - ScriptValue and ScriptArgs can be passed to Lua like any other value.
//  - MakeScriptFunction wraps a Lua function reference as a stored ScriptFunction.
//  - ScriptCallback wraps one as a typed callback of the host (a std::function).
#include <functional>
#include <typeindex>
#include <vector>

#include "framework/ScriptHost.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Object.h"
#include "platform/script/LuaState.h"

namespace brimble::engine {
// A transform lives inside its object: its script handles end with the object.
inline script::Watch ScriptWatch(const Transform& t) {
    return script::Watch{
        {}, t.gameObject().InstanceId(), [](std::uint64_t id, const void*) { return Object::FindById(id) != nullptr; }};
}
}  // namespace brimble::engine

namespace brimble {

class ScriptObjectTypes {
public:
    // Pushes the object when it is of the pusher's class and returns true; with a null L it
    // only answers whether it would.
    using Pusher = std::function<bool(lua_State* L, engine::Object* object)>;
    template <class T>
    static void Register() {
        Add(typeid(T), [](lua_State* L, engine::Object* object) {
            if (auto* t = dynamic_cast<T*>(object)) {
                if (L) script::LuaStack<T*>::Push(L, t);
                return true;
            }
            return false;
        });
    }
    // Registering a class again replaces its pusher.
    static void Add(std::type_index type, Pusher pusher);
    // Pushes the object as its own class when that is registered, else as the most recently
    // registered class it belongs to; nil when none.
    static void Push(lua_State* L, engine::Object* object);
    // Whether Push would give the scripts the object rather than nil.
    static bool Reachable(engine::Object* object);
    static void Clear();
};

ScriptFunction MakeScriptFunction(script::LuaFunctionRef ref);

// How a callback's argument goes to Lua: as itself, unless an overload found by
// argument-dependent lookup says otherwise (an HTTP request goes as its shared object).
template <class T>
T&& ScriptArgOf(T&& value) {
    return std::forward<T>(value);
}

enum class CallbackUse {
    Repeated,  // may be called any number of times
    Once,      // the reference belongs to one call: released once used
};

namespace detail {
template <class Callback>
struct CallbackMaker;
template <class... Args>
struct CallbackMaker<std::function<void(Args...)>> {
    static std::function<void(Args...)> Make(script::LuaFunctionRef func, const char* what, CallbackUse use) {
        if (!func) return nullptr;
        return [func = std::move(func), what, use](Args... args) mutable {
            if (use == CallbackUse::Once) {
                script::LuaFunctionRef call = std::move(func);
                if (call.IsValid()) ScriptCall::Run(what, [&] { call.Call(ScriptArgOf(args)...); });
                call.Release();
            } else if (func.IsValid()) {
                ScriptCall::Run(what, [&] { func.Call(ScriptArgOf(args)...); });
            }
        };
    }
};
}  // namespace detail

// A Lua function as a typed callback of the host. It is called only while still valid in
// the script host (not released, state open), through the guarded path (ScriptCall): an
// error is logged under `what` and the caller's work goes on. Empty for an empty reference.
template <class Callback>
Callback ScriptCallback(script::LuaFunctionRef func, const char* what, CallbackUse use = CallbackUse::Repeated) {
    return detail::CallbackMaker<Callback>::Make(std::move(func), what, use);
}

// The T component of the object, or null (also for a null object): the body of the
// `Class.Get(gameObject)` functions of component faces.
template <class T>
T* ComponentOf(engine::GameObject* object) {
    return object ? object->GetComponent<T>() : nullptr;
}

// Calls a Lua function reference with a run-time list of arguments.
void CallWithArgs(const script::LuaFunctionRef& ref, const ScriptArgs& args);

}  // namespace brimble

namespace brimble::script {

template <>
struct LuaStack<brimble::ScriptValue> {
    static std::string Name() { return "value"; }
    static void Push(lua_State* L, const brimble::ScriptValue& value);
};

// A host object found by name: pushed as its registered class.
struct HostObject {
    engine::Object* object = nullptr;
};
template <>
struct LuaStack<HostObject> {
    static std::string Name() { return "object"; }
    static void Push(lua_State* L, const HostObject& value) { brimble::ScriptObjectTypes::Push(L, value.object); }
};

}  // namespace brimble::script
