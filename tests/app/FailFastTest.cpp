// The mistakes a game team makes first end in one line naming the cause and a documented exit
// status, never in a hang or a flood of lines: each case runs the real programs (the packer,
// the development server on loopback, the host with nobody at the keyboard).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "LocalServers.h"
#include "codec/DataDecode.h"
#include "resources/FileDigest.h"

namespace fs = std::filesystem;

namespace {

// Both paths are compiled in: inputs come from the source tree and the programs from the build
// tree. The tests edit copies in a temporary folder, not the files under kSource.
const fs::path kSource = BRIMBLE_SOURCE_DIR;
const fs::path kBinary = BRIMBLE_BINARY_DIR;

// Returns the bytes unchanged, which enciphered files need. A file that cannot be opened gives an
// empty string, not a test failure.
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream closes at the end of the statement, so the text is out of its buffer before
// a program started next reads the file.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Changes the first occurrence only. Text that is absent fails the test here, so a case cannot run
// on settings it did not change; the assertion returns from this function, not from its caller.
void Replace(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = Read(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " not in " << file;
    Write(file, text.replace(at, from.size(), to));
}

// Appends to *output, so a caller that reuses a string clears it first. Gives the shell's exit
// status, or -1 when the pipe cannot be opened or the shell was ended by a signal.
int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, n);
    // The pipe is read to its end before this wait; a program with more output than the pipe holds
    // would otherwise block and never exit.
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The search moves on by one character after a hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

struct Case {
    const char* name;
    // Changes the copy of the sample game (dir/game) or the host's settings (dir/brimble.json)
    // and returns the host's arguments beyond --data-root.
    std::function<std::string(const fs::path& dir)> setUp;
    // 2 when the host refuses its settings or content, 5 when the launch itself stops. The loop
    // also takes from it how many "launch stopped: " lines to expect.
    int status;
    // Looked up as a substring of standard output and standard error together, so it can stop
    // before a part that differs between machines, such as a path.
    const char* message;
    bool afterPack = false;  // setUp changes the packer's output instead of its source
};

// Packs a game source folder into dir/content and dir/server under the sample's settings.
std::string PackCommand(const fs::path& source, const fs::path& dir) {
    // The settings are the sample's own and not dir/brimble.json, so a key a case changes there
    // leaves the packed files under the old key and the host with the new one.
    return Quote(kBinary / "brimble-pack") + " " + Quote(source) + " --config " + Quote(kSource / "sample/brimble.json") +
           " --content " + Quote(dir / "content") + " --server " + Quote(dir / "server");
}

std::string Standard(const fs::path& dir) {
    return "--config " + Quote(dir / "brimble.json") + " --content " + Quote(dir / "content");
}

}  // namespace

TEST(FailFastTest, EachFirstMistakeEndsWithOneLineNamingItsCauseAndItsExitStatus) {
    const Case cases[] = {
        {"no settings file given and none beside the program",
         [](const fs::path& dir) { return "--content " + Quote(dir / "content"); }, 2,
         "no settings file: give --config FILE, or put brimble.json beside the program ("},
        {"a content folder without the launch index",
         [](const fs::path& dir) {
             // The folder has to exist, so that the missing index is the fault and not a missing
             // folder. The packed content in dir/content is left unused.
             fs::create_directories(dir / "empty");
             return "--config " + Quote(dir / "brimble.json") + " --content " + Quote(dir / "empty");
         },
         2, "has no launch index gamelaunchfiles.dat (make it with brimble-pack SOURCE --content DIR)"},
        {"scripts enciphered under another key",
         [](const fs::path& dir) {
             // Both keys are 16 characters long, so the key's length stays the same and only its
             // value is wrong.
             Replace(dir / "brimble.json", "\"KeyValueLua\": \"SampleScripts016\"", "\"KeyValueLua\": \"AnotherKey000016\"");
             return Standard(dir);
         },
         5, "launch stopped: the launcher scripts cannot be run: cannot load script 'Main' from "},
        {"a syntax error in the launcher script the server sends",
         [](const fs::path& dir) {
             // The packer refuses a source with a syntax error, so the fault is put on the
             // server after packing, enciphered and listed as the packer would.
             brimble::DataDecode::IV = "SampleInitVec016";  // the sample settings' IV
             const fs::path file = dir / "server/res/lua/Launcher/Launcher.lua";
             // The bad line goes at the end, after a newline of its own, so the lines before it
             // keep their numbers. The 112 in the expected message therefore follows from the
             // length of the sample's script and changes with it.
             const std::string code =
                 brimble::DataDecode::DecryptLuaBuffer(Read(file), "SampleScripts016") + "\nlocal = 1\n";
             // The digest and size below are taken from these enciphered bytes, since they are
             // what the server sends, not from the readable script.
             const std::string stored = brimble::DataDecode::EncryptLuaProto(code, false, "SampleScripts016");
             Write(file, stored);
             const fs::path index = dir / "server/res/gamelaunchfiles.dat";
             // An index line is path|digest|size. The pattern runs to the end of that line and
             // leaves the others alone; with the old entry the file would no longer match its
             // index, and the syntax error would not be the first fault.
             Write(index, std::regex_replace(Read(index), std::regex("lua/Launcher/Launcher.lua\\|[^\n]*"),
                                             "lua/Launcher/Launcher.lua|" + brimble::FileDigest::OfBytes(stored) + "|" +
                                                 std::to_string(stored.size())));
             return Standard(dir);
         },
         5, "/lua/Launcher/Launcher.lua': Launcher/Launcher.lua:112: '<name>' expected near '='", true},
        {"no gate entry for this platform",
         [](const fs::path& dir) {
             Replace(dir / "brimble.json", "\"ChannelId\": 2", "\"ChannelId\": 2, \"Platform\": \"pc\"");
             return Standard(dir);
         },
         5,
         "launch stopped: the gate answer has no server entry for platform 'pc' (it lists 'ios', 'android'); "
         "the platform is the setting Global.Platform"},
        {"a gate answer whose version has two pieces",
         [](const fs::path& dir) {
             // Refused by the packer too: the server's answer is changed after packing.
             brimble::DataDecode::IV = "SampleInitVec016";
             // The gate answer is enciphered with the protocol key, not the script key, and has to
             // be written back under the same one, or the case would fail at deciphering instead
             // of at the version.
             const fs::path file = dir / "server/Vendrel/ServerInfo";
             std::string answer = brimble::DataDecode::DecryptLuaProto(Read(file), false, "SampleProtocol16");
             // The quotes are part of the pattern, so the whole value is replaced: four pieces
             // split by colons become two.
             answer = std::regex_replace(answer, std::regex("\"1\\.0:1\\.5:1\\.6:327\""), "\"1.0:1.5\"");
             Write(file, brimble::DataDecode::EncryptLuaProto(answer, false, "SampleProtocol16"));
             return Standard(dir);
         },
         5,
         "launch stopped: the gate answer cannot be used: gate answer: entry for android: GameVersion \"1.0:1.5\" "
         "has 2 pieces; four are needed",
         true},
        {"a gate answer under another protocol key",
         [](const fs::path& dir) {
             Replace(dir / "brimble.json", "\"KeyValueProto\": \"SampleProtocol16\"",
                     "\"KeyValueProto\": \"AnotherKey000016\"");
             return Standard(dir);
         },
         5, "launch stopped: the gate answer cannot be used: it cannot be deciphered with Global.KeyValueProto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps one case's edits from the next. It is declared before
        // the server, so it is destroyed after it.
        brimble::testing::TempDir temp;
        const fs::path dir = temp.Path();
        fs::copy(kSource / "sample/game", dir / "game", fs::copy_options::recursive);
        Write(dir / "brimble.json", Read(kSource / "sample/brimble.json"));
        std::string args;
        if (!c.afterPack) args = c.setUp(dir);

        std::string out;
        // Packing has to succeed in every case, because the fault is meant for the host to find.
        ASSERT_EQ(RunCommand(PackCommand(dir / "game", dir), &out), 0) << out;
        if (c.afterPack) args = c.setUp(dir);
        // Port 0 leaves the choice of a free port to the system, and the port file tells which one
        // it was. The server reads the sample's settings, so a case's edit to dir/brimble.json
        // reaches the host alone.
        brimble::testing::ChildProcess server(
            {(kBinary / "brimble-devserver").string(), "--root", (dir / "server").string(), "--config",
             (kSource / "sample/brimble.json").string(), "--port", "0", "--port-file", (dir / "port").string(), "--domain",
             "gate.brimble.test", "--domain", "res.brimble.test"},
            (dir / "server.log").string());
        // Text that is not a number becomes 0, which the next check reports together with the
        // server's log.
        const std::string port = std::to_string(
            std::atoi(brimble::testing::WaitForFileText((dir / "port").string(), std::chrono::seconds(5)).c_str()));
        ASSERT_NE(port, "0") << Read(dir / "server.log");
        // Done after setUp, which edits the same file, and only now because the port is not known
        // before the server runs.
        Write(dir / "brimble.json",
              std::regex_replace(Read(dir / "brimble.json"), std::regex("\"DPlusAddress\": *\"[^\"]*\""),
                                 "\"DPlusAddress\": \"127.0.0.1:" + port + "\""));

        // Drops the packer's output, so the message and the count below come from the host alone.
        out.clear();
        // With /dev/null as input no key press can come. The 60 seconds bound a hang: a run that
        // uses them up ends with another status than the 2 or 5 expected here.
        const int status = RunCommand(Quote(kBinary / "brimble") + " " + args + " --data-root " + Quote(dir / "data") +
                                          " --skip-logo --uncapped --max-seconds 60 < /dev/null",
                                      &out);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The fault is told once, not once a frame or once a retry.
        EXPECT_EQ(Count(out, "launch stopped: "), c.status == 5 ? 1u : 0u) << out;
    }
}

// One packed content folder is checked twice: with the settings it was packed under, then with a
// changed key and a changed file. No server is started.
TEST(FailFastTest, CheckValidatesSettingsAndContentWithoutStarting) {
    brimble::testing::TempDir temp;
    const fs::path dir = temp.Path();
    std::string out;
    ASSERT_EQ(RunCommand(PackCommand(kSource / "sample/game", dir), &out), 0) << out;
    const std::string check = Quote(kBinary / "brimble") + " --check --content " + Quote(dir / "content") + " --config ";
    out.clear();
    EXPECT_EQ(RunCommand(check + Quote(kSource / "sample/brimble.json"), &out), 0) << out;
    EXPECT_NE(out.find("no faults found"), std::string::npos) << out;

    Write(dir / "brimble.json", Read(kSource / "sample/brimble.json"));
    Replace(dir / "brimble.json", "\"KeyValueLua\": \"SampleScripts016\"", "\"KeyValueLua\": \"AnotherKey000016\"");
    // Appending changes both the size and the digest of the file, while the index keeps the values
    // from packing.
    std::ofstream(dir / "content/data/credits.txt", std::ios::app) << "changed";
    out.clear();
    EXPECT_EQ(RunCommand(check + Quote(dir / "brimble.json"), &out), 1) << out;
    // Both faults are expected from the same run, so the check must go on after the first one. The
    // index line numbers depend on the order in which the packer lists the sample's files.
    for (const char* line : {"brimble: content: lua/Main.lua (gamelaunchfiles.dat line 3): cannot be deciphered with "
                             "Global.KeyValueLua: ",
                             "brimble: content: data/credits.txt (gamefiles.dat line 1): its size or digest differs"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// What a person running the host sees: the terminal gets warnings and errors (every line with
// --verbose), the --log file every line with its time stamp after a header naming the run.
TEST(HostLogTest, TerminalShowsWarningsAndErrorsAndTheLogFileEveryLineWithItsTime) {
    brimble::testing::TempDir temp;
    const fs::path dir = temp.Path();
    // The time limit is meant to run out: after 0.3 seconds the host logs an error and exits with
    // status 3, which gives each run a known error line and a known ordinary line.
    const std::string host = Quote(kBinary / "brimble") + " --config " + Quote(kSource / "sample/brimble.json") +
                             " --data-root " + Quote(dir / "d") + " --max-seconds 0.3 --uncapped";
    std::string plain, verbose, quiet;
    // The log is written by the run without --verbose, so the file can be shown to hold a line
    // that this run's terminal output leaves out.
    EXPECT_EQ(RunCommand(host + " --log " + Quote(dir / "run.log") + " < /dev/null", &plain), 3);
    EXPECT_EQ(RunCommand(host + " --verbose < /dev/null", &verbose), 3);
    EXPECT_EQ(RunCommand(host + " --quiet < /dev/null", &quiet), 3);
    for (const std::string* out : {&plain, &verbose, &quiet})
        EXPECT_NE(out->find("[Error] brimble: --max-seconds ran out"), std::string::npos) << *out;
    // The exit line is neither a warning nor an error: it is hidden by default, shown with
    // --verbose, and found in the default run's log below.
    EXPECT_EQ(plain.find("brimble exits with status 3"), std::string::npos) << plain;
    EXPECT_NE(verbose.find("brimble exits with status 3"), std::string::npos) << verbose;
    EXPECT_EQ(quiet.find("[Warning]"), std::string::npos) << quiet;
    // Piped output is plain: no escape codes.
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);

    const std::string log = Read(dir / "run.log");
    std::istringstream lines(log);
    std::string first;
    std::getline(lines, first);
    // regex_match has to cover the whole first line, so extra text before the time stamp or after
    // UTC fails too.
    EXPECT_TRUE(std::regex_match(
        first,
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z brimble \d+\.\d+ started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
        << first;
    // The Z that ends the time stamp is part of the search, which shows that this line has a stamp
    // of its own and not only the header.
    EXPECT_NE(log.find("Z brimble exits with status 3\n"), std::string::npos) << log;
}
