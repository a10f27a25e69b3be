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
};

}  // namespace brimble
