// The host program as a user starts it, against the packer's output served by nginx with the
// server block of docs/deploying.md (the development server only answers HTTP DNS): a first
// run extracts the packaged files and downloads the server's update, then the game runs and
// quits with status 0; a second run on the same data folder finds everything current and
// downloads nothing. An update that drops a module removes it from the data folder.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "LocalServers.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

using namespace brimble::testing;  // Read, RunCommand, Quote, kSource, kBinary

// The nginx server block of docs/deploying.md as it is written there, with its "listen" and
// "root" lines replaced. Empty when the document no longer has them.
std::string DeployingRecipe(const std::string& listen, const fs::path& root) {
    const std::string doc = Read(kSource / "docs/deploying.md");
    const std::size_t start = doc.find("```nginx\n");
    if (start == std::string::npos) return {};
    const std::size_t end = doc.find("```", start + 9);
    std::string block = doc.substr(start + 9, end - start - 9);
    for (auto [from, to] : {std::pair<std::string, std::string>{"    listen 80;\n", listen},
                            std::pair<std::string, std::string>{"    root /srv/brimble/server;\n",
                                                                "    root " + root.string() + ";\n"}}) {
        const std::size_t at = block.find(from);
        if (at == std::string::npos) return {};
        block.replace(at, from.size(), to);
    }
    return "  " + block;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("brimble-e2e-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "dns-root");
    }
    void TearDown() override {
        dns.reset();
        fs::remove_all(dir);
    }
    // The development server answering HTTP DNS with `answer`, and the sample settings
    // pointed at it; returns the host's command line, or empty (with a failure) when the
    // server did not start.
    std::string StartDns(const std::string& answer) {
        dns = std::make_unique<brimble::testing::ChildProcess>(
            std::vector<std::string>{(kBinary / "brimble-devserver").string(), "--root", (dir / "dns-root").string(),
                                     "--config", (kSource / "sample/brimble.json").string(), "--port-file",
                                     (dir / "dns-port").string(), "--dns-answer", answer},
            (dir / "dns.log").string());
        for (int i = 0; i < 200 && Read(dir / "dns-port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::string dnsPort = std::to_string(std::atoi(Read(dir / "dns-port").c_str()));
        if (dnsPort == "0") {
            ADD_FAILURE() << Read(dir / "dns.log");
            return {};
        }
        std::string settings = Read(kSource / "sample/brimble.json");
        settings = std::regex_replace(settings, std::regex("\"DPlusAddress\": *\"[^\"]*\""),
                                      "\"DPlusAddress\": \"127.0.0.1:" + dnsPort + "\"");
        std::ofstream(dir / "brimble.json") << settings;
        return Quote(kBinary / "brimble") + " --config " + Quote(dir / "brimble.json") + " --data-root " +
               Quote(dir / "data") + " --content " + Quote(dir / "content") + " --verbose --max-seconds 90 < /dev/null";
    }
    fs::path dir;
    std::unique_ptr<brimble::testing::ChildProcess> dns;
};

}  // namespace

TEST_F(EndToEndTest, HostUpdatesFromNginxThenRunsTheGame) {
    for (const char* program : {"brimble", "brimble-pack", "brimble-devserver"})
        ASSERT_TRUE(fs::exists(kBinary / program)) << program << " is not built";
    std::string out;
    ASSERT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " " + Quote(kSource / "sample/game") + " --config " +
                      Quote(kSource / "sample/brimble.json") + " --content " + Quote(dir / "content") + " --server " +
                      Quote(dir / "server"),
                  &out),
              0)
        << out;

    const std::string recipe = DeployingRecipe("    listen 127.0.0.1:@PORT@;\n", dir / "server");
    ASSERT_FALSE(recipe.empty()) << "docs/deploying.md has no nginx block with 'listen 80;' and its root";
    brimble::testing::Nginx nginx(recipe);
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    const std::string host = StartDns("127.0.0.1:" + std::to_string(nginx.Port()));
    ASSERT_FALSE(host.empty());

    // The first run plays the scripted player against the notice panel.
    std::string first;
    ASSERT_EQ(RunCommand(host + " --input " + Quote(kSource / "sample/input.txt"), &first), 0) << first;
    EXPECT_NE(first.find("Game: 12 of 12 steps worked"), std::string::npos) << first;
    // The scripted player's drags scrolled the list to its end through the pointer.
    EXPECT_NE(first.find("list: scrolled to the end by the player; entries shown 30 of 30, highest 29"),
              std::string::npos) << first;
    // The panel's script saw the tap, the long press and the click on OK (found by its place
    // on the screen), in that order; the panel went with its own bundle.
    std::size_t at = 0;
    for (const char* line : {"NoticeCtrl: NoticePanel is open", "NoticeCtrl: a second click function for OK is refused",
                             "NoticeCtrl: Stamp pressed", "NoticeCtrl: Stamp released", "NoticeCtrl: Stamp held: stamped",
                             "NoticeCtrl: Stamp released", "NoticeCtrl: Ok clicked on NoticePanel (stamped)",
                             "NoticePanel delete bundle...", "~NoticePanel was destroy!"}) {
        const std::size_t found = first.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << first;
        if (found != std::string::npos) at = found + 1;
    }
    EXPECT_NE(first.find("download update file: lua/Game/News.lua; request state: Finished"), std::string::npos);
    EXPECT_NE(first.find("~GameManager was destroyed"), std::string::npos);
    const std::string access = nginx.AccessLog();
    EXPECT_NE(access.find("GET /res/gamelaunchfiles.dat?v=327"), std::string::npos) << access;
    EXPECT_NE(access.find("GET /res/gamefiles.dat?v=327"), std::string::npos);
    EXPECT_NE(access.find("GET /Vendrel/ServerInfo"), std::string::npos);
    // The data folder now holds the server's version of the changed files.
    EXPECT_EQ(Read(dir / "data/brimble/lua/Game/News.lua"), Read(dir / "server/res/lua/Game/News.lua"));

    // Nobody clicks in the second run: the panel closes itself. The first run showed the
    // logo; the later ones skip it.
    const std::string again = host + " --skip-logo";
    std::string second;
    ASSERT_EQ(RunCommand(again, &second), 0) << second;
    EXPECT_NE(second.find("Game: 12 of 12 steps worked"), std::string::npos) << second;
    EXPECT_NE(second.find("NoticeCtrl: nobody clicked OK within 5 s; closing the panel"), std::string::npos) << second;
    EXPECT_EQ(second.find("download update file:"), std::string::npos) << second;

    // An update that drops Game/News: after the pass it is gone from the data folder and the
    // game's require of it fails; the run after that downloads nothing.
    const fs::path source = dir / "game";
    fs::copy(kSource / "sample/game", source, fs::copy_options::recursive);
    fs::remove(source / "update/lua/Game/News.lua");
    out.clear();
    ASSERT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " " + Quote(source) + " --config " +
                             Quote(kSource / "sample/brimble.json") + " --server " + Quote(dir / "server") + " --diff " +
                             Quote(dir / "server"),
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("  removed lua/Game/News.lua ("), std::string::npos) << out;
    EXPECT_NE(out.find("update: 0 files to download, 0 bytes, 0.00 MiB; 1 removed"), std::string::npos) << out;
    std::string third;
    ASSERT_EQ(RunCommand(again, &third), 0) << third;
    EXPECT_NE(third.find("removed lua/Game/News.lua: the game no longer lists it"), std::string::npos) << third;
    EXPECT_NE(third.find("no Game/News module: the update has not been applied"), std::string::npos) << third;
    EXPECT_FALSE(fs::exists(dir / "data/brimble/lua/Game/News.lua"));
    EXPECT_TRUE(fs::exists(dir / "data/brimble/lua/Game/Version.lua"));
    std::string fourth;
    ASSERT_EQ(RunCommand(again, &fourth), 0) << fourth;
    EXPECT_EQ(fourth.find("download update file:"), std::string::npos) << fourth;
    EXPECT_EQ(fourth.find("removed "), std::string::npos) << fourth;
    // The publish that dropped the module raised the resource revision, so the third run
    // asked for every URL under the new one.
    EXPECT_NE(out.find("revision of sample-android: 328 (raised: the server files changed)"), std::string::npos) << out;
    EXPECT_NE(nginx.AccessLog().find("GET /res/gamefiles.dat?v=328"), std::string::npos) << nginx.AccessLog();
    // What the server block tells caches: the indexes, their patch lists and the gate answer
    // must be asked for again, a file may be kept (its URL changes with the revision); hidden
    // files (none of the game's) are not served.
    struct Lifetime {
        const char* path;
        int status;
        const char* cacheControl;
    };
    for (const Lifetime& c : {Lifetime{"/res/gamefiles.dat?v=328", 200, "Cache-Control: no-cache"},
                              Lifetime{"/res/gamelaunchfiles.dat?v=328", 200, "Cache-Control: no-cache"},
                              Lifetime{"/res/gamefiles.dat.patches?v=328", 404, "Cache-Control: no-cache"},
                              Lifetime{"/Vendrel/ServerInfo?m=x", 200, "Cache-Control: no-cache"},
                              Lifetime{"/res/lua/Main.lua?v=328", 200, "Cache-Control: public, max-age=31536000, immutable"}}) {
        std::string headers;
        RunCommand("curl -sS --noproxy '*' -o /dev/null -D - 'http://127.0.0.1:" + std::to_string(nginx.Port()) + c.path +
                       "'",
                   &headers);
        EXPECT_NE(headers.find("HTTP/1.1 " + std::to_string(c.status)), std::string::npos) << c.path << "\n" << headers;
        EXPECT_NE(headers.find(c.cacheControl), std::string::npos) << c.path << "\n" << headers;
    }
    std::ofstream(dir / "server/res/.secret") << "x";
    std::string hidden;
    RunCommand("curl -sS --noproxy '*' -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(nginx.Port()) +
                   "/res/.secret'",
               &hidden);
    EXPECT_EQ(hidden, "404");
}

// The gate answer's Resource entry has no port: with an HTTP DNS answer that has none either,
// the host goes to port 80, where the same server block serves (needs the right to listen
// on port 80; a loopback address of its own keeps it apart from other runs).
TEST_F(EndToEndTest, HostUpdatesFromNginxOnPort80) {
    if (::geteuid() != 0) GTEST_SKIP() << "listening on port 80 needs root";
    std::string out;
    ASSERT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " " + Quote(kSource / "sample/game") + " --config " +
                             Quote(kSource / "sample/brimble.json") + " --content " + Quote(dir / "content") +
                             " --server " + Quote(dir / "server"),
                         &out),
              0)
        << out;
    const std::string address = "127.80." + std::to_string(::getpid() % 200 + 1) + "." + std::to_string(::getpid() / 200 % 200 + 1);
    const std::string recipe =
        DeployingRecipe("    listen " + address + ":80;\n    listen 127.0.0.1:@PORT@;\n", dir / "server");
    ASSERT_FALSE(recipe.empty());
    brimble::testing::Nginx nginx(recipe);
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    const std::string host = StartDns(address);
    ASSERT_FALSE(host.empty());
    std::string run;
    ASSERT_EQ(RunCommand(host, &run), 0) << run;
    EXPECT_NE(run.find("download update file: lua/Game/News.lua; request state: Finished"), std::string::npos) << run;
    EXPECT_NE(nginx.AccessLog().find("GET /res/gamefiles.dat?v=327"), std::string::npos) << nginx.AccessLog();
}

TEST(HostProgramTest, OptionsAndSettingsErrorsExitWithStatus2AndSignalsWithTheirCodes) {
    std::string out;
    EXPECT_EQ(RunCommand(Quote(kBinary / "brimble") + " --help", &out), 0);
    EXPECT_NE(out.find("--auto-confirm N"), std::string::npos);
    EXPECT_NE(out.find("exit status:"), std::string::npos);
    out.clear();
    EXPECT_EQ(RunCommand(Quote(kBinary / "brimble") + " --version", &out), 0);
    EXPECT_EQ(out, "brimble " BRIMBLE_TEST_VERSION "\n");
    out.clear();
    EXPECT_EQ(RunCommand(Quote(kBinary / "brimble") + " --no-such-option", &out), 2);
    EXPECT_NE(out.find("unknown option '--no-such-option'"), std::string::npos);
    // Values strtod reads but that are no count or time are usage errors, not a cast out of range.
    for (const char* bad : {"--auto-confirm nan", "--auto-confirm 1e30", "--auto-confirm 1.5", "--max-seconds nan",
                            "--max-seconds inf", "--max-seconds -1"}) {
        out.clear();
        EXPECT_EQ(RunCommand(Quote(kBinary / "brimble") + " " + bad + " --no-such-option", &out), 2) << bad;
        EXPECT_NE(out.find("needs a"), std::string::npos) << bad << ": " << out;
    }

    const fs::path dir = fs::temp_directory_path() / ("brimble-opts-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A scripted input file is read and checked whole before anything runs.
    std::ofstream(dir / "input.txt") << "wait 1\nclik Ok\n";
    for (auto [file, message] : {std::pair{dir / "input.txt", "line 2: unknown action 'clik'"},
                                 std::pair{dir / "no-such-input.txt", "cannot be read"}}) {
        out.clear();
        EXPECT_EQ(RunCommand(Quote(kBinary / "brimble") + " --input " + Quote(file), &out), 2) << out;
        EXPECT_NE(out.find(message), std::string::npos) << out;
    }
    std::ofstream(dir / "bad.json") << R"({"Global": {"KeyValueLua": "short"}})";
    out.clear();
    EXPECT_EQ(RunCommand(Quote(kBinary / "brimble") + " --config " + Quote(dir / "bad.json") + " --data-root " + Quote(dir / "d"),
                  &out),
              2);
    EXPECT_NE(out.find("KeyValueLua"), std::string::npos) << out;

    // SIGTERM during the logo (once the launch screen shows, so the host is running): the quit
    // step and an orderly destroy, then status 143.
    for (auto [signal, status] : {std::pair{"TERM", 143}, std::pair{"INT", 130}}) {
        out.clear();
        const std::string command = "(" + Quote(kBinary / "brimble") + " --config " + Quote(kSource / "sample/brimble.json") + " --data-root " + Quote(dir / "d") +
                                    " --verbose < /dev/null > " + Quote(dir / "signal.out") + " 2>&1 & pid=$!; " +
                                    WaitForLine(dir / "signal.out", "version: ") + "; kill -" + signal +
                                    " $pid; wait $pid; status=$?; cat " + Quote(dir / "signal.out") + "; exit $status)";
        EXPECT_EQ(RunCommand(command, &out), status) << out;
        EXPECT_NE(out.find("brimble exits with status " + std::to_string(status)), std::string::npos) << out;
    }
    fs::remove_all(dir);
}

TEST(HostProgramTest, AFreshInstallRecordsItsFirstErrorInTheErrorLog) {
    const fs::path dir = fs::temp_directory_path() / ("brimble-errlog-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "device.json") << R"({"Device": {"Name": "Test Phone", "Model": "T-1"}})";
    std::string out;
    // --max-seconds running out is logged as an error: the first one of this data folder.
    EXPECT_EQ(RunCommand(Quote(kBinary / "brimble") + " --config " + Quote(dir / "device.json") + " --data-root " +
                             Quote(dir / "d") + " --verbose --max-seconds 0.5 < /dev/null",
                         &out),
              3)
        << out;
    const std::string log = Read(dir / "d" / "error.log");
    EXPECT_TRUE(std::regex_search(log, std::regex("^device name: Test Phone; device model: T-1\n"
                                                  "[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
        << log;
    EXPECT_NE(log.find("\nbrimble: --max-seconds ran out\n"), std::string::npos) << log;
    fs::remove_all(dir);
}
