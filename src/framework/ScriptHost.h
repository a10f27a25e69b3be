#pragma once
// What the host needs of the script host: calling a function of a script module by name with
// arguments. Texts and byte buffers are both passed as strings (Lua strings hold bytes).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace brimble {

namespace engine {
class Object;
}

using ScriptValue = std::variant<std::monostate, bool, int64_t, double, std::string, engine::Object*>;

class IScriptHost {
public:
    virtual ~IScriptHost() = default;
    // Calls module.function(args...). Errors raised by the script travel to the caller as
    // exceptions carrying the script's traceback.
    virtual void CallFunction(const std::string& module, const std::string& function,
                              const std::vector<ScriptValue>& args) = 0;
};

}  // namespace brimble
