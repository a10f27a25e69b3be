#pragma once
// ScriptLoader: finds a script file by its module path and reads it, deciphered.
//
// Each search folder becomes a pattern: its separators made "/", a final "/" added when
// missing, and "?.lua" appended ("/data/brimble/lua" -> "/data/brimble/lua/?.lua"). A module
// path ("Launcher/Launcher", or "Launcher/Launcher.lua": a trailing ".lua" is removed) is put in
// place of every "?" of each pattern in turn, and the first pattern that names an existing file
// wins. That file is read whole and handed to the decipher function, whose result is the
// script's text. A decipher function that throws makes the load fail with a message that names
// the module path and the file. Without a decipher function the bytes are used as they are.
//
// The loader knows nothing of Lua; LuaState puts it behind require, dofile and loadfile.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brimble::script {

class ScriptLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ScriptLoader {
public:
    using Decipher = std::function<std::string(const std::string& fileBytes, const std::string& path)>;

    struct Script {
        std::string modulePath;  // normalised: no trailing ".lua"
        std::string file;        // the file that was read
        std::string code;        // deciphered text, without a leading UTF-8 byte order mark
    };

    ScriptLoader() = default;
    ScriptLoader(const std::vector<std::string>& searchFolders, Decipher decipher);

    static std::string MakePattern(std::string_view folder);
    static std::string NormalizeModulePath(std::string_view modulePath);

    const std::vector<std::string>& Patterns() const { return m_patterns; }
    // The file each pattern names for the module path, in search order.
    std::vector<std::string> Candidates(std::string_view modulePath) const;
    // The first candidate that is an existing file.
    std::optional<std::string> Find(std::string_view modulePath) const;
    // Finds, reads and deciphers; throws ScriptLoadError naming the module path (and the file
    // once one was found).
    Script Load(std::string_view modulePath) const;

private:
    std::vector<std::string> m_patterns;
    Decipher m_decipher;
};

}  // namespace brimble::script
