/*
 * Gives the tool tests their files, child processes and HTTP exchanges. The fixture and settings
 * writers build on WriteFile, which throws on failure. RunProgram captures a program's output in a
 * scratch file and returns it once the program ends. HttpGet composes a request, SendRaw carries
 * it over a fresh connection until the server closes, and ParseReply splits the bytes received.
 * DevServer keeps a server process running and learns its port from a file.
 */
#include "ToolsTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "resources/FileDigest.h"

extern char** environ;

namespace brimble::tooltest {

void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps, because a stream that failed to open stays failed through
    // write.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream ss;
    // For an empty file this inserts nothing and sets failbit on ss, but str() still returns the
    // empty string.
    ss << in.rdbuf();
    return ss.str();
}

std::string Md5Hex(const std::string& bytes) { return FileDigest::OfBytes(bytes); }

fs::path WriteTestSettings(const fs::path& file, const std::string& patch) {
    nlohmann::json j = {
        {"Global", {{"KeyValueLua", kScriptKey}, {"KeyValueProto", kProtoKey}, {"KeyValueGeneral", "TestGeneralKey16"}}},
        {"DataDecode", {{"IV", kIv}}},
        {"NetworkFetcher", {{"DPlusKey", kDnsKey}, {"DPlusEncryptEnabled", true}}},
    };
    // Objects merge member by member, so a patch of KeyValueLua alone keeps the other keys under
    // Global. A null value removes its member.
    j.merge_patch(nlohmann::json::parse(patch));
    WriteFile(file, j.dump(2));
    return file;
}

// Packed, this tree gives the 8 index entries StaticServeTest counts: 2 launch files, 4 plain game
// files, the bundle, and new.txt from update/. Adding a file here changes that count.
void FixtureGame::Write(const fs::path& root) {
    WriteFile(root / "pack.json",
              R"({"launch": ["lua/Main.lua", "lua/Launcher/"], "postfix": "res", "gate": "gate.json", "update": "update"})");
    WriteFile(root / "gate.json", kGateAnswer);
    WriteFile(root / "files/lua/Main.lua", kMainScript);
    WriteFile(root / "files/lua/Launcher/Launcher.lua", "Launcher = {}\n");
    WriteFile(root / "files/lua/Game/Game.lua", kGameScript);
    WriteFile(root / "files/lua/notes.txt", "not a script\n");
    WriteFile(root / "files/data/a.txt", "alpha\n");
    WriteFile(root / "files/data/empty.bin", "");
    WriteFile(
        root / "files/Mixed.bnd/bundle.json",
        R"({"assets": [{"name": "Tip", "kind": "template", "template": {"name": "Tip", "children": [{"name": "Text"}]}}]})");
    // Same path as the script under files/, so the overlay changes its content without adding an
    // entry.
    WriteFile(root / "update/lua/Game/Game.lua", kGameScriptOnServer);
    WriteFile(root / "update/data/new.txt", "only on the server\n");
}

std::vector<IndexLine> ReadIndex(const fs::path& file) {
    // A size is 0 or starts with a nonzero digit, so 012 is refused. getline leaves a carriage
    // return in the text and the pattern accepts none, so CRLF line ends are reported as
    // malformed.
    static const std::regex line(R"(([^|\r\n]+)\|([0-9a-f]{32})\|(0|[1-9][0-9]*))");
    std::vector<IndexLine> out;
    std::istringstream in(ReadFile(file));
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            ADD_FAILURE() << file << ": malformed index line '" << text << "'";
            continue;
        }
        // The sub-matches point into text, so they are copied out before the next getline
        // overwrites it.
        out.push_back({m[1], m[2], std::stoll(m[3])});
    }
    return out;
}

std::string ToolPath(const std::string& name) { return std::string(BRIMBLE_BINARY_DIR) + "/" + name; }

ProgramResult RunProgram(const std::vector<std::string>& argv) {
    Scratch dir;
    const std::string outPath = (dir / "output").string();
    std::vector<char*> args;
    // The pointers borrow argv's strings, which must stay alive and unchanged until the spawn.
    // argv needs at least the program's path, as posix_spawn does not search PATH.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so stderr copies the already opened stdout. Both share one
    // file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramResult result;
    if (spawned != 0) {
        result.output = "cannot start " + argv[0];
        return result;
    }
    int status = 0;
    // A safety bound against a hung program, not a timing assertion.
    if (!testing::WaitForExit(pid, std::chrono::seconds(60), &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.output = "killed after 60 s\n";
    }
    // A program ended by a signal fails this test and keeps exitCode at -1.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.output += ReadFile(outPath);
    return result;
}

namespace {

// The caller owns the returned descriptor and must close it; when connecting fails it is closed
// here before the throw.
int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    timeval limit{10, 0};  // a hung server fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

}  // namespace

std::string SendRaw(int port, const std::string& request) {
    int fd = ConnectLoopback(port);
    testing::WriteAll(fd, request);
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the server closed. An error, including the 10 s receive limit, ends the loop
        // the same way, so the caller gets whatever arrived, possibly nothing.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

HttpReply ParseReply(const std::string& raw) {
    HttpReply reply;
    if (raw.empty()) return reply;
    reply.answered = true;
    auto headEnd = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, headEnd);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    // "HTTP/1.1 " takes 9 characters, so "HTTP/1.1 200 OK" is read from offset 9 and atoi stops at
    // the space. A shorter line leaves status at 0.
    if (line.size() > 12) reply.status = std::atoi(line.c_str() + 9);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    reply.body = headEnd == std::string::npos ? "" : raw.substr(headEnd + 4);
    return reply;
}

HttpReply HttpGet(int port, const std::string& target, const Headers& headers) {
    std::string request = "GET " + target + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
        hasHost = hasHost || name == "Host";
    }
    if (!hasHost) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // SendRaw reads until the server closes, so on a connection kept open it would wait for the
    // receive limit.
    request += "Connection: close\r\n\r\n";
    return ParseReply(SendRaw(port, request));
}

std::string UrlEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps isalnum defined and the shift below non-negative for bytes above
    // 127. For example "+" is 0x2B and becomes "%2B".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Members are destroyed in reverse order, so _process goes before _dir, the folder that holds its
// log and port file. Port text that is not a number gives 0, for which Ok() is false.
DevServer::DevServer(const fs::path& root, const fs::path& settings, const std::vector<std::string>& extraArgs) {
    const std::string portFile = (_dir / "port").string();
    std::vector<std::string> argv = {
        ToolPath("brimble-devserver"), "--root", root.string(), "--config", settings.string(), "--port-file", portFile};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    _process = testing::ChildProcess(argv, (_dir / "log").string());
    // The port file appears (whole: it is renamed into place) once the server listens.
    _port = std::atoi(testing::WaitForFileText(portFile, std::chrono::seconds(10)).c_str());
}

std::string DevServer::Log() const {
    std::error_code ec;
    return fs::exists(_dir / "log", ec) ? ReadFile(_dir / "log") : "";
}

}  // namespace brimble::tooltest
