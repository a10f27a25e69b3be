/*
 * Hands web URLs to the desktop's opener program as child processes and keeps track of those
 * children. OpenURL checks the URL, collects finished children, then looks for a display and the
 * opener; if either is missing or the start fails, the URL goes to the log. The opener's name and
 * the child list sit in one shared State, guarded by its mutex.
 */
#include "platform/device/Browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/engine/Log.h"

extern char** environ;

namespace brimble::device {

namespace {

using engine::Log;

struct State {
    std::mutex mutex;
    std::string opener = "xdg-open";
    std::vector<pid_t> children;
};

State& TheState() {
    static State state;
    return state;
}

// `prefix` must be lower case, as only the characters of `s` are folded.
bool HasPrefixNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

bool HasDisplay() {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        // A variable set to empty text counts as not set.
        const char* v = std::getenv(var);
        if (v && *v) return true;
    }
    return false;
}

// The opener's full path, or empty when it is not an executable file.
std::string FindProgram(const std::string& program) {
    if (program.empty()) return {};
    // A name containing a slash is taken as a path and PATH is not searched.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        // Steps past the colon. After the last folder this gives size + 1, which ends the loop;
        // empty parts of PATH are skipped.
        start = end + 1;
    }
    return {};
}

// Collects openers that have ended. Caller holds the lock.
void Reap(State& st) {
    std::erase_if(st.children, [](pid_t pid) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // 0 means still running, so the child stays listed. A negative result means there is
        // nothing left to collect for that id, so it is dropped too.
        return r == pid || r < 0;
    });
}

}  // namespace

bool Browser::IsWebUrl(const std::string& url) {
    size_t rest;
    if (HasPrefixNoCase(url, "http://")) {
        rest = 7;
    } else if (HasPrefixNoCase(url, "https://")) {
        rest = 8;
    } else {
        return false;
    }
    if (url.size() == rest || url[rest] == '/') return false;  // no host
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

void Browser::SetOpener(const std::string& program) {
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    st.opener = program;
}

OpenResult Browser::OpenURL(const std::string& url) {
    if (!IsWebUrl(url)) {
        Log::Warning("OpenURL: not an http or https URL, not opened: " + url);
        return OpenResult::Rejected;
    }
    State& st = TheState();
    std::lock_guard lock(st.mutex);
    Reap(st);
    const std::string program = HasDisplay() ? FindProgram(st.opener) : std::string();
    if (program.empty()) {
        Log::Info("OpenURL: " + url);
        return OpenResult::Logged;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener gets an empty input, so it cannot take keystrokes meant for the game's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string arg0 = program, arg1 = url;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is made from rc and not errno.
    if (rc != 0) {
        Log::Warning("OpenURL: cannot start " + program + ": " + std::strerror(rc) + "; URL: " + url);
        return OpenResult::Logged;
    }
    st.children.push_back(pid);
    return OpenResult::Opened;
}

int Browser::WaitForOpeners() {
    State& st = TheState();
    // Held during the waits below, so an OpenURL on another thread blocks until the openers have
    // ended.
    std::lock_guard lock(st.mutex);
    int count = 0;
    for (pid_t pid : st.children) {
        int status = 0;
        // A signal can interrupt the wait; it is then repeated for the same child.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        ++count;
    }
    st.children.clear();
    return count;
}

}  // namespace brimble::device
