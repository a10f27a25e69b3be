#pragma once
// Running the built programs from a test as a user would: a command line through the shell,
// its output and exit status; and the small file helpers such tests need.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brimble::testing {

inline const std::filesystem::path kSource = BRIMBLE_SOURCE_DIR;
inline const std::filesystem::path kBinary = BRIMBLE_BINARY_DIR;

inline std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a command line (all parts are our own paths), returning its exit status (128 + the
// signal when a signal ended it) and its output, standard error included.
inline int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, n);
    int status = ::pclose(pipe);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A shell loop that waits (up to 30 s) until `file` holds a line containing `text` (fixed
// text, no single quotes), for commands that must act only once the program got that far.
inline std::string WaitForLine(const std::filesystem::path& file, const std::string& text) {
    return "for i in $(seq 1 600); do grep -qF '" + text + "' " + Quote(file) + " 2>/dev/null && break; sleep 0.05; done";
}

}  // namespace brimble::testing
