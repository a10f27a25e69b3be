#include "platform/script/ScriptLoader.h"

#include <filesystem>
#include <fstream>

namespace brimble::script {

ScriptLoader::ScriptLoader(const std::vector<std::string>& searchFolders, Decipher decipher)
    : m_decipher(std::move(decipher)) {
    for (const auto& folder : searchFolders) {
        // An empty entry would become "/?.lua", a search of the file system's root.
        if (!folder.empty()) m_patterns.push_back(MakePattern(folder));
    }
}

std::string ScriptLoader::MakePattern(std::string_view folder) {
    std::string pattern(folder);
    for (char& c : pattern) {
        if (c == '\\') c = '/';
    }
    // The empty test must come first, since back() on an empty string is undefined.
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    return pattern + "?.lua";
}

std::string ScriptLoader::NormalizeModulePath(std::string_view modulePath) {
    constexpr std::string_view ext = ".lua";
    if (modulePath.size() >= ext.size() && modulePath.substr(modulePath.size() - ext.size()) == ext)
        modulePath.remove_suffix(ext.size());
    return std::string(modulePath);
}

std::vector<std::string> ScriptLoader::Candidates(std::string_view modulePath) const {
    std::string path = NormalizeModulePath(modulePath);
    std::vector<std::string> out;
    out.reserve(m_patterns.size());
    for (const auto& pattern : m_patterns) {
        std::string file;
        for (char c : pattern) {
            if (c == '?')
                file += path;
            else
                file += c;
        }
        out.push_back(std::move(file));
    }
    return out;
}

std::optional<std::string> ScriptLoader::Find(std::string_view modulePath) const {
    for (auto& file : Candidates(modulePath)) {
        std::error_code ec;
        // With the error_code overload, an unreadable entry counts as absent and the search goes
        // on instead of throwing.
        if (std::filesystem::is_regular_file(file, ec)) return file;
    }
    return std::nullopt;
}

ScriptLoader::Script ScriptLoader::Load(std::string_view modulePath) const {
    Script script;
    script.modulePath = NormalizeModulePath(modulePath);
    auto file = Find(script.modulePath);
    if (!file) {
        std::string tried;
        for (auto& candidate : Candidates(script.modulePath)) tried += (tried.empty() ? "" : ", ") + candidate;
        throw ScriptLoadError("cannot find script '" + script.modulePath + "'" +
                              (tried.empty() ? " (no search folder)" : " (tried " + tried + ")"));
    }
    script.file = *file;
    // Binary mode keeps the byte count equal to file_size, which the check after the read relies
    // on.
    std::ifstream in(script.file, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(script.file, ec);
    std::string bytes;
    // On failure file_size returns the largest value of its type, so ec is tested before resize.
    if (in && !ec) {
        bytes.resize(static_cast<std::size_t>(size));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // An empty file passes, as 0 bytes read equals size 0; a file that shrank in between fails.
    if (!in || ec || static_cast<std::size_t>(in.gcount()) != bytes.size())
        throw ScriptLoadError("cannot read script '" + script.modulePath + "' from '" + script.file + "'");
    if (m_decipher) {
        try {
            script.code = m_decipher(bytes, script.file);
        } catch (const std::exception& e) {
            throw ScriptLoadError("cannot load script '" + script.modulePath + "' from '" + script.file + "': " + e.what());
        }
    } else {
        script.code = std::move(bytes);
    }
    // This runs after deciphering, when the mark is readable. Text shorter than three bytes
    // compares unequal and stays whole.
    if (script.code.compare(0, 3, "\xEF\xBB\xBF") == 0) script.code.erase(0, 3);
    return script;
}

}  // namespace brimble::script
