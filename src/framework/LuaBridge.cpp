/*
 * Carries values and calls from the host into Lua. A shared list of pushers, one per registered
 * class, turns an engine object whose class is known only at run time into a typed script value.
 * LuaStack for ScriptValue hands a variant's object alternative to that list, so objects inside
 * arguments take the same route as objects pushed directly. CallWithArgs expands a run-time list
 * into a call of fixed arity, and LuaScriptFunction uses it to call a stored reference.
 */
#include "framework/LuaBridge.h"

#include <stdexcept>

namespace brimble {
namespace {
// Built on first use, so registrations made during static initialization find it ready. The order
// of entries matters to Push.
std::vector<std::pair<std::type_index, ScriptObjectTypes::Pusher>>& Pushers() {
    static std::vector<std::pair<std::type_index, ScriptObjectTypes::Pusher>> pushers;
    return pushers;
}

class LuaScriptFunction final : public IScriptFunction {
public:
    explicit LuaScriptFunction(script::LuaFunctionRef ref) : m_ref(std::move(ref)) {}
    ~LuaScriptFunction() override { m_ref.Release(); }
    void Call(const ScriptArgs& args) override { CallWithArgs(m_ref, args); }
    void Release() override { m_ref.Release(); }
    // ScriptCall::Stored asks this before it calls, so a reference that has lost its validity is
    // skipped there.
    bool Released() const override { return !m_ref.IsValid(); }

private:
    script::LuaFunctionRef m_ref;
};
}  // namespace

void ScriptObjectTypes::Add(std::type_index type, Pusher pusher) {
    for (auto& [t, p] : Pushers())
        if (t == type) {
            // Replacing in place keeps the entry's old position: registering again does not make
            // the class the newest one for the fallback in Push.
            p = std::move(pusher);
            return;
        }
    Pushers().emplace_back(type, std::move(pusher));
}

void ScriptObjectTypes::Push(lua_State* L, engine::Object* object) {
    if (object) {
        auto& pushers = Pushers();
        const std::type_index exact(typeid(*object));
        for (auto& [type, pusher] : pushers)
            if (type == exact && pusher(L, object)) return;
        // Newest first: with a base registered before its derived class, an unregistered subclass
        // of the derived one goes out as the derived class. In the opposite order the base would
        // win.
        for (auto it = pushers.rbegin(); it != pushers.rend(); ++it)
            if (it->second(L, object)) return;
    }
    script::detail::PushNil(L);
}

bool ScriptObjectTypes::Reachable(engine::Object* object) {
    if (!object) return false;
    // The null state makes each pusher test the class only, so nothing lands on a Lua stack.
    for (auto& [type, pusher] : Pushers())
        if (pusher(nullptr, object)) return true;
    return false;
}

void ScriptObjectTypes::Clear() { Pushers().clear(); }

ScriptFunction MakeScriptFunction(script::LuaFunctionRef ref) {
    // ScriptCall::Stored treats the null result as nothing to call.
    if (!ref.IsValid()) return nullptr;
    return std::make_shared<LuaScriptFunction>(std::move(ref));
}

void CallWithArgs(const script::LuaFunctionRef& ref, const ScriptArgs& a) {
    // Values are passed as temporaries: the layer then pushes them by value.
    auto v = [&a](std::size_t i) { return ScriptValue(a[i]); };
    switch (a.size()) {
        case 0: return ref.Call();
        case 1: return ref.Call(v(0));
        case 2: return ref.Call(v(0), v(1));
        case 3: return ref.Call(v(0), v(1), v(2));
        case 4: return ref.Call(v(0), v(1), v(2), v(3));
        case 5: return ref.Call(v(0), v(1), v(2), v(3), v(4));
        case 6: return ref.Call(v(0), v(1), v(2), v(3), v(4), v(5));
        default: throw std::invalid_argument("script calls take at most 6 arguments");
    }
}

}  // namespace brimble

namespace brimble::script {

// Integers travel as doubles and are exact only up to 2^53: 9007199254740993 arrives as
// 9007199254740992.
void LuaStack<brimble::ScriptValue>::Push(lua_State* L, const brimble::ScriptValue& value) {
    std::visit(
        [L](auto&& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                detail::PushNil(L);
            else if constexpr (std::is_same_v<V, bool>)
                detail::PushBoolean(L, v);
            else if constexpr (std::is_same_v<V, int64_t>)
                detail::PushNumber(L, static_cast<double>(v));
            else if constexpr (std::is_same_v<V, double>)
                detail::PushNumber(L, v);
            else if constexpr (std::is_same_v<V, std::string>)
                detail::PushString(L, v);
            else
                brimble::ScriptObjectTypes::Push(L, v);
        },
        value);
}

}  // namespace brimble::script
