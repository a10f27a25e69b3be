#pragma once
// The one exception type of the script layer on the C++ side.
//
// A LuaError is thrown when a call from C++ into Lua fails: the script raised an error,
// the function named is missing, a result has the wrong type, or the function reference
// is empty, released or belongs to a closed state. For a script error it carries the Lua
// message (which starts with the script's module path and line) and the Lua traceback.
//
// When the failing call is the outermost one (no Lua code is running below it), the layer
// has already written the error to the host log, with its traceback, before throwing: the
// catcher only decides how to carry on and must not log it again (see Logged()). When the
// call is nested inside a call from Lua into C++, nothing is logged yet: the exception is
// turned back into a Lua error in the calling script and logged where it finally ends.
#include <stdexcept>
#include <string>

namespace brimble::script {

class LuaError : public std::runtime_error {
public:
    explicit LuaError(const std::string& message, std::string traceback = {}, bool logged = false)
        : std::runtime_error(message), m_traceback(std::move(traceback)), m_logged(logged) {}

    // The Lua traceback at the point of the error ("stack traceback:\n\t..."), or empty.
    const std::string& Traceback() const { return m_traceback; }
    // True when the layer has already written this error to the host log.
    bool Logged() const { return m_logged; }

private:
    std::string m_traceback;
    bool m_logged;
};

// A call by name found no function there. Never logged by the layer: the caller decides (the
// host logs a missing function once per name).
class LuaFunctionMissing : public LuaError {
public:
    LuaFunctionMissing(const std::string& message, std::string name) : LuaError(message), m_name(std::move(name)) {}
    // The qualified name looked up ("Game.OnApplicationQuit").
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};

}  // namespace brimble::script
