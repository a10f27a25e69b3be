/*
 * Works out the data and content folders and keeps each in a function-local static. The default is
 * computed on first access, even when that access is a setter, which then overwrites it. Defaults
 * and set values alike pass through Normalise.
 */
#include "platform/engine/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace brimble::engine {

namespace {

namespace fs = std::filesystem;

// Absolute, normalised, without a trailing separator (except for the root itself).
std::string Normalise(const std::string& dir) {
    std::error_code ec;
    // An empty dir means the working directory: in /srv/app it becomes "/srv/app/.", then
    // "/srv/app/" when normalised, and the loop below strips the slash.
    fs::path p = fs::absolute(dir.empty() ? fs::path(".") : fs::path(dir), ec);
    if (ec) p = fs::path(dir);
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string DefaultDataRoot() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is passed over and HOME is tried next.
    if (xdg && *xdg == '/') return Normalise(std::string(xdg) + "/Brimble");
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return Normalise(std::string(home) + "/.local/share/Brimble");
    return Normalise("Brimble");
}

std::string DefaultContentRoot() {
    std::error_code ec;
    // The link names the running executable, so the default depends on the working directory only
    // when reading it fails.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return Normalise("content");
    return Normalise((exe.parent_path() / "content").string());
}

std::string& DataRootValue() {
    static std::string value = DefaultDataRoot();
    return value;
}

std::string& ContentRootValue() {
    static std::string value = DefaultContentRoot();
    return value;
}

}  // namespace

const std::string& Paths::DataRoot() { return DataRootValue(); }
void Paths::SetDataRoot(const std::string& dir) { DataRootValue() = Normalise(dir); }
const std::string& Paths::ContentRoot() { return ContentRootValue(); }
void Paths::SetContentRoot(const std::string& dir) { ContentRootValue() = Normalise(dir); }
std::string Paths::PrefsFile() { return (fs::path(DataRoot()) / "prefs.sqlite3").string(); }

}  // namespace brimble::engine
