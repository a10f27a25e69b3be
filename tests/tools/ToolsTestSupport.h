#pragma once
// Helpers for the tests of the packer and the development server: a small game source
// folder, settings with test keys, index reading, running the tool programs, and a blocking
// HTTP/1.1 client over a loopback socket (so a dropped connection or a raw, malformed
// request can be seen exactly as it happens on the wire).
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LocalServers.h"

namespace brimble::tooltest {

namespace fs = std::filesystem;

// A TempDir (readable by everyone, removed with everything in it when the object goes) seen
// as a path.
class Scratch {
public:
    const fs::path& Path() const { return _path; }
    fs::path operator/(const std::string& name) const { return _path / name; }

private:
    testing::TempDir _dir;
    fs::path _path{_dir.Path()};
};

void WriteFile(const fs::path& file, const std::string& bytes);  // creates the parent folders
std::string ReadFile(const fs::path& file);                      // throws when unreadable
std::string Md5Hex(const std::string& bytes);

// The keys every tool test uses. `WriteTestSettings` writes them as a settings file; pass
// `patch` to replace members ({"Global": {"KeyValueLua": "short"}}, given as JSON text).
inline constexpr const char* kScriptKey = "TestScriptKey016";
inline constexpr const char* kProtoKey = "TestProtoKey0016";
inline constexpr const char* kIv = "TestInitVector16";
inline constexpr const char* kDnsKey = "TstDes08";
fs::path WriteTestSettings(const fs::path& file, const std::string& patch = "{}");

// The small game source folder (pack.json, files/, update/, gate.json):
//   launch: lua/Main.lua, lua/Launcher/Launcher.lua
//   game:   data/a.txt, data/empty.bin, lua/Game/Game.lua, lua/notes.txt, mixed.bnd (from Mixed.bnd/)
//   update: lua/Game/Game.lua changed, data/new.txt added
struct FixtureGame {
    static constexpr const char* kMainScript = "function Main() end\n";
    static constexpr const char* kGameScript = "Game = { Revision = 1 }\n";
    static constexpr const char* kGameScriptOnServer = "Game = { Revision = 2 }\n";
    static constexpr const char* kGateAnswer =
        "{\"ServerInfo\": {\"ServerList\": [{\"Platform\": \"android\", \"GameVersion\": \"1.0:1.5:1.6:327\", "
        "\"Resource\": \"res.test:res\"}]}}";
    static void Write(const fs::path& root);
};

// An index as the host reads it, kept strict: every line "path|32 lower-case hex|size".
struct IndexLine {
    std::string path, digest;
    long long size = 0;
};
// Lines that do not have that form make the test fail (ADD_FAILURE naming the line).
std::vector<IndexLine> ReadIndex(const fs::path& file);

// Runs a program to its end with a bound; output (stdout and stderr) is returned.
struct ProgramResult {
    int exitCode = -1;  // -1 when it did not exit normally (signal, or killed at the bound)
    std::string output;
};
ProgramResult RunProgram(const std::vector<std::string>& argv);
// A program of this build ("brimble-pack", "brimble-devserver").
std::string ToolPath(const std::string& name);

// One HTTP exchange on a fresh loopback connection.
struct HttpReply {
    bool answered = false;  // false: the server closed the connection without a byte
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};
using Headers = std::vector<std::pair<std::string, std::string>>;
HttpReply HttpGet(int port, const std::string& target, const Headers& headers = {});
// Sends `request` as it stands and returns everything the server wrote until it closed.
std::string SendRaw(int port, const std::string& request);
HttpReply ParseReply(const std::string& raw);
// Percent-encodes everything but unreserved characters (Base64's "+", "/" and "=" too).
std::string UrlEncode(const std::string& text);

// The development server program on a free loopback port, stopped by its PID.
class DevServer {
public:
    DevServer(const fs::path& root, const fs::path& settings, const std::vector<std::string>& extraArgs = {});
    bool Ok() const { return _port > 0; }
    int Port() const { return _port; }
    std::string Log() const;  // what it wrote so far

private:
    Scratch _dir;
    int _port = 0;
    testing::ChildProcess _process;
};

}  // namespace brimble::tooltest
