#pragma once
// The framework's folders and file helpers.
#include <string>

#include "framework/ScriptHost.h"

namespace brimble {

struct Util {
    // The writable data folder: the persistent data path + "/" + lower-case AppName + "/"
    // (".../brimble/"). Ends in "/".
    static std::string DataPath();
    // The package content folder. Ends in "/".
    static std::string ContentPath();

    // Calls the function `function` of the script module `module` through the script host
    // (the manager "LuaScriptMgr"). With no script host the call is logged as an error and
    // skipped; a missing function or a script error is a LuaError that reaches the caller.
    static void CallMethod(const std::string& module, const std::string& function, const ScriptArgs& args);
    // Frees memory nothing needs any more: the host's free heap goes back to the system,
    // engine assets that nobody holds are unloaded, and the script state (when the script
    // manager exists and its state is open) runs a full garbage collection.
    static void ClearMemory();
};

}  // namespace brimble
