// The host program as a user starts it, against the packer's output served by nginx (the
// development server only answers HTTP DNS): a first run extracts the packaged files and
// downloads the server's update, then the game runs and quits with status 0; a second run
// on the same data folder finds everything current and downloads nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "LocalServers.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

using namespace brimble::testing;  // Read, RunCommand, Quote, kSource, kBinary

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("brimble-e2e-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "dns-root");
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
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

    brimble::testing::Nginx nginx("  default_type application/octet-stream;\n"
                                  "  server { listen 127.0.0.1:@PORT@; server_name _;\n"
                                  "           root " + (dir / "server").string() + ";\n"
                                  "           location / { } }\n");
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    const std::string answer = "127.0.0.1:" + std::to_string(nginx.Port());
    brimble::testing::ChildProcess dns({(kBinary / "brimble-devserver").string(), "--root", (dir / "dns-root").string(),
                                        "--config", (kSource / "sample/brimble.json").string(), "--port-file",
                                        (dir / "dns-port").string(), "--dns-answer", answer},
                                       (dir / "dns.log").string());
    for (int i = 0; i < 200 && Read(dir / "dns-port").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string dnsPort = std::to_string(std::atoi(Read(dir / "dns-port").c_str()));
    ASSERT_NE(dnsPort, "0") << Read(dir / "dns.log");

    std::string settings = Read(kSource / "sample/brimble.json");
    settings = std::regex_replace(settings, std::regex("\"DPlusAddress\": *\"[^\"]*\""),
                                  "\"DPlusAddress\": \"127.0.0.1:" + dnsPort + "\"");
    std::ofstream(dir / "brimble.json") << settings;
    const std::string host = Quote(kBinary / "brimble") + " --config " + Quote(dir / "brimble.json") + " --data-root " +
                             Quote(dir / "data") + " --content " + Quote(dir / "content") +
                             " --uncapped --max-seconds 90 < /dev/null";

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

    // Nobody clicks in the second run: the panel closes itself.
    std::string second;
    ASSERT_EQ(RunCommand(host, &second), 0) << second;
    EXPECT_NE(second.find("Game: 12 of 12 steps worked"), std::string::npos) << second;
    EXPECT_NE(second.find("NoticeCtrl: nobody clicked OK within 5 s; closing the panel"), std::string::npos) << second;
    EXPECT_EQ(second.find("download update file:"), std::string::npos) << second;
}

TEST(HostProgramTest, OptionsAndSettingsErrorsExitWithStatus2AndSignalsWithTheirCodes) {
    std::string out;
    EXPECT_EQ(RunCommand(Quote(kBinary / "brimble") + " --help", &out), 0);
    EXPECT_NE(out.find("--auto-confirm N"), std::string::npos);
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

    // SIGTERM during the logo: the quit step and an orderly destroy, then status 143.
    for (auto [signal, status] : {std::pair{"TERM", 143}, std::pair{"INT", 130}}) {
        out.clear();
        const std::string command = "(" + Quote(kBinary / "brimble") + " --data-root " + Quote(dir / "d") +
                                    " < /dev/null & pid=$!; sleep 1; kill -" + signal + " $pid; wait $pid)";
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
                             Quote(dir / "d") + " --max-seconds 0.5 < /dev/null",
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
