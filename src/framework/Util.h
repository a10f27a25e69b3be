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

    // Calls the function `function` of the script module `module` on the script host (the
    // manager "LuaScriptMgr") through ScriptCall::ByName: it never throws; false when the call
    // did not run to its end (no script host, no such function, a script error), which is
    // logged and kept in ScriptCall::LastError().
    static bool CallMethod(const std::string& module, const std::string& function, const ScriptArgs& args);
    // Frees memory nothing needs any more: the host's free heap goes back to the system,
    // engine assets that nobody holds are unloaded, and the script state (when the script
    // manager exists and its state is open) runs a full garbage collection.
    static void ClearMemory();
};

}  // namespace brimble
