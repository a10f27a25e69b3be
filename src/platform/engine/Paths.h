#pragma once
// Where the host keeps its files: the persistent data root (writable, survives runs) and the
// package content folder (the files shipped with the application, read-only).
//
// The app sets both from the command line (--data-root, --content) before anything reads
// them. Until then the data root is "$XDG_DATA_HOME/Brimble" (or "~/.local/share/Brimble",
// or "./Brimble" without a home) and the content folder is the "content" folder beside the
// program. Both are absolute and carry no trailing "/".
#include <string>

namespace brimble::engine {

class Paths {
public:
    // The persistent data root (the application's persistent data path).
    static const std::string& DataRoot();
    static void SetDataRoot(const std::string& dir);
    // The package content folder (the application's packaged, read-only files).
    static const std::string& ContentRoot();
    static void SetContentRoot(const std::string& dir);
    // The persistent store's file in the data root ("prefs.sqlite3").
    static std::string PrefsFile();
};

}  // namespace brimble::engine
