#pragma once
// The framework's folders and file helpers.
#include <string>

namespace brimble {

struct Util {
    // The writable data folder: the persistent data path + "/" + lower-case AppName + "/"
    // (".../brimble/"). Ends in "/".
    static std::string DataPath();
    // The package content folder. Ends in "/".
    static std::string ContentPath();
    // Frees memory nothing needs any more: the host's free heap goes back to the system,
    // engine assets that nobody holds are unloaded, and the script state (when the script
    // manager exists and its state is open) runs a full garbage collection.
    static void ClearMemory();
};

}  // namespace brimble
