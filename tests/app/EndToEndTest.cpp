// The host program as a user starts it, against the packer's output served by nginx with the
// server block of docs/deploying.md (the development server only answers HTTP DNS): a first
// run extracts the packaged files and downloads the server's update, then the game runs and
// quits with status 0; a second run on the same data folder finds everything current and
// downloads nothing. An update that drops a module removes it from the data folder. Players
// of an old version fetch the patches of large changed files, or the whole file when a patch
// cannot be used.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "LocalServers.h"
#include "ProgramRun.h"
#include "TmuxShell.h"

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
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"    listen 80;\n", listen},
          std::pair<std::string, std::string>{"    root /srv/brimble/server;\n", "    root " + root.string() + ";\n"}}) {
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
    // The packer on `game` with the sample settings and `options`: its exit status, its output
    // in `out`.
    int Pack(const fs::path& game, const std::string& options, std::string* out) const {
        return RunCommand(Quote(kBinary / "brimble-pack") + " " + Quote(game) + " --config " +
                              Quote(kSource / "sample/brimble.json") + " " + options,
                          out);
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
    ASSERT_EQ(
        Pack(kSource / "sample/game", "--content " + Quote(dir / "content") + " --server " + Quote(dir / "server"), &out), 0)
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
    EXPECT_NE(first.find("list: scrolled to the end by the player; entries shown 30 of 30, highest 29"), std::string::npos)
        << first;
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
    ASSERT_EQ(Pack(source, "--server " + Quote(dir / "server") + " --diff " + Quote(dir / "server"), &out), 0) << out;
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
    for (const Lifetime& c :
         {Lifetime{"/res/gamefiles.dat?v=328", 200, "Cache-Control: no-cache"},
          Lifetime{"/res/gamelaunchfiles.dat?v=328", 200, "Cache-Control: no-cache"},
          Lifetime{"/res/gamefiles.dat.patches?v=328", 404, "Cache-Control: no-cache"},
          Lifetime{"/Vendrel/ServerInfo?m=x", 200, "Cache-Control: no-cache"},
          Lifetime{"/res/lua/Main.lua?v=328", 200, "Cache-Control: public, max-age=31536000, immutable"}}) {
        std::string headers;
        RunCommand(
            "curl -sS --noproxy '*' -o /dev/null -D - 'http://127.0.0.1:" + std::to_string(nginx.Port()) + c.path + "'",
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
    ASSERT_EQ(
        Pack(kSource / "sample/game", "--content " + Quote(dir / "content") + " --server " + Quote(dir / "server"), &out), 0)
        << out;
    const std::string address =
        "127.80." + std::to_string(::getpid() % 200 + 1) + "." + std::to_string(::getpid() / 200 % 200 + 1);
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

// Signed updates against nginx: a signed publish updates the player's data folder. Then each
// wrong answer (a changed index byte, a signature by another key, no signature file, a cut
// one, the other index's, an older signed version) is refused with its one log line and the
// dialog, and no file of the data folder is deleted, replaced or downloaded; after the last,
// the person confirms the dialog once the server answers well and the run completes.
TEST_F(EndToEndTest, SignedUpdatesRefuseEveryWrongAnswerAndTakeAGoodOneOnRetry) {
    const std::string pack = Quote(kBinary / "brimble-pack");
    const std::string settings = Quote(kSource / "sample/brimble.json");
    std::string out, publicKey, otherKey;
    ASSERT_EQ(RunCommand(pack + " --new-key " + Quote(dir / "key.pem"), &publicKey), 0) << publicKey;
    ASSERT_EQ(RunCommand(pack + " --new-key " + Quote(dir / "other.pem"), &otherKey), 0);
    // The public key is the last line printed.
    publicKey.pop_back();
    publicKey = publicKey.substr(publicKey.rfind('\n') + 1);
    // The sample game with its resource server named "localhost": a refusal walks the address
    // chain past HTTP DNS, and the device resolver and the domain used by name then stay on
    // this machine (the hosts file answers; nothing asks a name server).
    const fs::path game1 = dir / "game1";
    fs::copy(kSource / "sample/game", game1, fs::copy_options::recursive);
    std::string gate = Read(game1 / "gate.json");
    for (std::size_t at; (at = gate.find("res.brimble.test")) != std::string::npos;) gate.replace(at, 16, "localhost");
    std::ofstream(game1 / "gate.json", std::ios::trunc) << gate;
    ASSERT_EQ(RunCommand(pack + " " + Quote(game1) + " --config " + settings + " --content " + Quote(dir / "content") +
                             " --server " + Quote(dir / "server") + " --sign-key " + Quote(dir / "key.pem"),
                         &out),
              0)
        << out;
    const std::string recipe = DeployingRecipe("    listen 127.0.0.1:@PORT@;\n", dir / "server");
    ASSERT_FALSE(recipe.empty());
    brimble::testing::Nginx nginx(recipe);
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    std::string host = StartDns("127.0.0.1:" + std::to_string(nginx.Port()));
    ASSERT_FALSE(host.empty());
    // The shipped settings with the public key.
    std::string withKey = Read(dir / "brimble.json");
    withKey.insert(withKey.find('{') + 1, "\n  \"GameManager\": { \"IndexPublicKey\": [\"" + publicKey + "\"] },");
    std::ofstream(dir / "brimble.json") << withKey;
    host += " --skip-logo";
    // A refused run waits at its dialog until its time is up.
    std::string refused = host;
    refused.replace(refused.find("--max-seconds 90"), 16, "--max-seconds 6");

    std::string first;
    ASSERT_EQ(RunCommand(host, &first), 0) << first;
    EXPECT_NE(first.find("gamelaunchfiles.dat: signed version 327 accepted"), std::string::npos) << first;
    EXPECT_NE(first.find("gamefiles.dat: signed version 327 accepted"), std::string::npos) << first;
    EXPECT_NE(nginx.AccessLog().find("GET /res/gamefiles.dat.sig?v=327"), std::string::npos);
    EXPECT_EQ(Read(dir / "data/brimble/lua/Game/News.lua"), Read(dir / "server/res/lua/Game/News.lua"));
    const std::string stored = Read(dir / "data/brimble/gamefiles.dat");
    EXPECT_EQ(stored.substr(stored.size() - 20), "|signed-version|327\n");

    // A second publish changes News.lua: its revision, and so its signed version, is 328.
    const fs::path source = dir / "game2";
    fs::copy(game1, source, fs::copy_options::recursive);
    std::ofstream(source / "update/lua/Game/News.lua", std::ios::app) << "-- second publish\n";
    const std::string publish = pack + " " + Quote(source) + " --config " + settings + " --server ";
    out.clear();
    ASSERT_EQ(RunCommand(publish + Quote(dir / "server") + " --sign-key " + Quote(dir / "key.pem"), &out), 0) << out;
    ASSERT_NE(out.find("signed 2 indexes for version 328"), std::string::npos) << out;
    out.clear();
    ASSERT_EQ(RunCommand(publish + Quote(dir / "by-other") + " --sign-key " + Quote(dir / "other.pem"), &out), 0) << out;

    const fs::path served = dir / "server/res";
    std::map<std::string, std::string> good;
    for (const char* name : {"gamelaunchfiles.dat", "gamefiles.dat", "gamelaunchfiles.dat.sig", "gamefiles.dat.sig"})
        good[name] = Read(served / name);
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(served / name, std::ios::binary) << bytes;
    };
    auto restore = [&] {
        for (const auto& [name, bytes] : good) put(name, bytes);
    };
    // Every file of the data folder, to see that a refused answer changes none.
    auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (auto& entry : fs::recursive_directory_iterator(dir / "data/brimble"))
            if (entry.is_regular_file()) files[fs::relative(entry.path(), dir / "data").string()] = Read(entry.path());
        return files;
    };
    std::string changedIndex = good["gamefiles.dat"];
    changedIndex[changedIndex.find('|') + 1] ^= 1;  // a digest digit of the first entry
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string line;
        std::string dialog;
    };
    const std::vector<Case> cases = {
        {"a changed index byte", [&] { put("gamefiles.dat", changedIndex); },
         "gamefiles.dat: the index bytes are not the signed ones (SHA-256 differs)", "Download game files,"},
        {"a signature by another key",
         [&] { put("gamelaunchfiles.dat.sig", Read(dir / "by-other/res/gamelaunchfiles.dat.sig")); },
         "gamelaunchfiles.dat: signature does not verify", "Download startup files,"},
        {"no signature file", [&] { fs::remove(served / "gamefiles.dat.sig"); }, "gamefiles.dat: no signature file (404)",
         "Download game files,"},
        {"a truncated signature file",
         [&] { put("gamelaunchfiles.dat.sig", good["gamelaunchfiles.dat.sig"].substr(0, 100)); },
         "gamelaunchfiles.dat: signature file refused: line 4 has no line feed at its end", "Download startup files,"},
        {"the other index's signature file", [&] { put("gamefiles.dat.sig", good["gamelaunchfiles.dat.sig"]); },
         "gamefiles.dat: the signature file is for gamelaunchfiles.dat", "Download game files,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        c.spoil();
        const auto before = snapshot();
        const std::size_t accessBefore = nginx.AccessLog().size();
        std::string run;
        RunCommand(refused, &run);
        EXPECT_NE(run.find(c.line), std::string::npos) << run;
        EXPECT_NE(run.find("dialog: Resource Server:" + c.dialog), std::string::npos) << run;
        EXPECT_EQ(run.find("download update file:"), std::string::npos) << run;
        EXPECT_EQ(nginx.AccessLog().substr(accessBefore).find("News.lua"), std::string::npos);
        // A refused game index still follows an accepted launch index: that one is stored with
        // the new version, and nothing else changes.
        auto now = snapshot();
        if (c.line.rfind("gamefiles.dat", 0) == 0) {
            const std::string& launch = now["brimble/gamelaunchfiles.dat"];
            EXPECT_EQ(launch.substr(launch.size() - 20), "|signed-version|328\n");
            now["brimble/gamelaunchfiles.dat"] = before.at("brimble/gamelaunchfiles.dat");
        }
        for (const auto& [path, bytes] : now)
            EXPECT_TRUE(before.count(path) && before.at(path) == bytes) << path << " is new or changed";
        EXPECT_EQ(now.size(), before.size());
    }

    // (The dialog shows the last address source's answer: after the refusal at the address
    // from HTTP DNS, the chain's next sources, the device resolver's and the domain by name,
    // find no server on port 80 of this machine.)
    // The person sees the dialog of the last refusal; the server is put right; confirming
    // retries, and the run completes with the new version.
    brimble::testing::TmuxShell shell("brimble-signed");
    ASSERT_TRUE(shell.Started());
    std::string atTerminal = host;
    atTerminal.erase(atTerminal.find(" < /dev/null"), 12);
    shell.Type(atTerminal + " --log " + (dir / "signed.log").string() + "; echo exit=$?");
    ASSERT_TRUE(shell.WaitForScreen("Download game files,")) << shell.Screen();
    restore();
    shell.Keys("Enter");
    ASSERT_TRUE(shell.WaitForScreen("exit=0")) << shell.Screen() << Read(dir / "signed.log");
    const std::string retried = Read(dir / "signed.log");
    EXPECT_NE(retried.find("gamefiles.dat: signed version 328 accepted"), std::string::npos) << retried;
    EXPECT_EQ(Read(dir / "data/brimble/lua/Game/News.lua"), Read(served / "lua/Game/News.lua"));

    // The first publish again, validly signed for 327: older than the accepted 328.
    out.clear();
    ASSERT_EQ(RunCommand(pack + " " + Quote(game1) + " --config " + settings + " --server " + Quote(dir / "first") +
                             " --sign-key " + Quote(dir / "key.pem"),
                         &out),
              0);
    for (const char* name : {"gamelaunchfiles.dat", "gamelaunchfiles.dat.sig"}) put(name, Read(dir / "first/res" / name));
    const auto accepted = snapshot();
    std::string replayed;
    RunCommand(refused, &replayed);
    EXPECT_NE(replayed.find("gamelaunchfiles.dat: signed version 327 is older than the accepted version 328"),
              std::string::npos)
        << replayed;
    EXPECT_NE(replayed.find("dialog: Resource Server:Download startup files,"), std::string::npos) << replayed;
    EXPECT_TRUE(snapshot() == accepted);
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
    EXPECT_EQ(
        RunCommand(Quote(kBinary / "brimble") + " --config " + Quote(dir / "bad.json") + " --data-root " + Quote(dir / "d"),
                   &out),
        2);
    EXPECT_NE(out.find("KeyValueLua"), std::string::npos) << out;

    // SIGTERM during the logo (once the launch screen shows, so the host is running): the quit
    // step and an orderly destroy, then status 143.
    for (auto [signal, status] : {std::pair{"TERM", 143}, std::pair{"INT", 130}}) {
        out.clear();
        fs::remove(dir / "signal.out");  // the wait must not see the line of the run before
        const std::string command = "(" + Quote(kBinary / "brimble") + " --config " +
                                    Quote(kSource / "sample/brimble.json") + " --data-root " + Quote(dir / "d") +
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

// Patches through nginx with the real programs: a player on v1 fetches the patch of a large
// changed file and ends with v2 byte for byte; a player whose copy is neither fetches the
// whole file, and so do players of v1 when the patch is damaged, missing or listed for
// another old version. A small changed file is always fetched whole.
TEST_F(EndToEndTest, PlayersOfTheOldVersionFetchPatchesFromNginx) {
    auto bytes = [](std::size_t n, unsigned seed) {
        std::string out(n, '\0');
        std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
        for (char& c : out) x ^= x << 13, x ^= x >> 7, x ^= x << 17, c = static_cast<char>(x);
        return out;
    };
    const fs::path game = dir / "game";
    fs::copy(kSource / "sample/game", game, fs::copy_options::recursive);
    const std::string v1 = bytes(1 << 20, 1);
    std::string v2 = v1;
    for (std::size_t at : {10000u, 400000u, 900000u}) v2.replace(at, 3000, bytes(3000, static_cast<unsigned>(at)));
    auto write = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    };
    write(game / "files/data/big.bin", v1);
    write(game / "files/data/small.txt", "small v1\n");
    write(game / "files/data/gone.txt", "leaves the game\n");
    const std::string pack = Quote(kBinary / "brimble-pack") + " " + Quote(game) + " --config " +
                             Quote(kSource / "sample/brimble.json") + " --server " + Quote(dir / "server");
    std::string out;
    ASSERT_EQ(RunCommand(pack + " --content " + Quote(dir / "content"), &out), 0) << out;

    const std::string recipe = DeployingRecipe("    listen 127.0.0.1:@PORT@;\n", dir / "server");
    ASSERT_FALSE(recipe.empty());
    brimble::testing::Nginx nginx(recipe);
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    const std::string host = StartDns("127.0.0.1:" + std::to_string(nginx.Port()));
    ASSERT_FALSE(host.empty());
    ASSERT_EQ(RunCommand(host + " --skip-logo", &out), 0) << out;
    ASSERT_EQ(Read(dir / "data/brimble/data/big.bin"), v1);
    // Five players of v1; one of them has a copy of its own.
    const std::vector<std::string> players = {"patched", "other", "damaged", "missing", "listed"};
    for (const std::string& p : players) fs::copy(dir / "data", dir / ("data-" + p), fs::copy_options::recursive);
    write(dir / "data-other/brimble/data/big.bin", bytes(1 << 20, 9));

    // v2: the large file changed in three places, the small one changed, one removed, one added.
    write(game / "files/data/big.bin", v2);
    write(game / "files/data/small.txt", "small v2\n");
    fs::remove(game / "files/data/gone.txt");
    write(game / "files/data/added.txt", "added\n");
    out.clear();
    ASSERT_EQ(RunCommand(pack + " --patches-from " + Quote(dir / "server") + " --diff " + Quote(dir / "server"), &out), 0)
        << out;
    EXPECT_NE(out.find("patches: 1 listed in gamefiles.dat.patches"), std::string::npos) << out;
    EXPECT_NE(out.find("  changed data/big.bin (1048576 bytes; patch "), std::string::npos) << out;
    EXPECT_NE(out.find("  changed data/small.txt (9 bytes)\n"), std::string::npos) << out;
    const std::string list = Read(dir / "server/res/gamefiles.dat.patches");
    const std::size_t at = list.find("patches/");
    ASSERT_NE(at, std::string::npos) << list;
    const std::string patchFile = list.substr(at, list.find('|', at) - at);
    const std::string patch = Read(dir / "server/res" / patchFile);
    EXPECT_LT(patch.size(), 40000u);

    // Each player runs against the server as the case leaves it; what it fetched is read
    // from nginx's access log, from where the run before left it.
    struct Player {
        std::string name;
        std::function<void()> before;
        bool patched;
    };
    const Player runs[] = {
        {"patched", [] {}, true},
        {"other", [] {}, false},
        {"damaged",
         [&] {
             write(dir / "server/res" / patchFile,
                   patch.substr(0, patch.size() / 2) + "x" + patch.substr(patch.size() / 2 + 1));
         },
         false},
        {"missing", [&] { fs::remove(dir / "server/res" / patchFile); }, false},
        {"listed",
         [&] {
             write(dir / "server/res" / patchFile, patch);
             std::string wrong = list;
             const std::size_t bar = wrong.find("data/big.bin|") + 13;
             wrong.replace(bar, 32, std::string(32, '0'));
             write(dir / "server/res/gamefiles.dat.patches", wrong);
         },
         false},
    };
    for (const Player& p : runs) {
        SCOPED_TRACE(p.name);
        p.before();
        const std::size_t logged = nginx.AccessLog().size();
        std::string run;
        const std::string command =
            std::regex_replace(host, std::regex(Quote(dir / "data")), Quote(dir / ("data-" + p.name)));
        ASSERT_EQ(RunCommand(command + " --skip-logo", &run), 0) << run;
        const std::string access = nginx.AccessLog().substr(logged);
        EXPECT_EQ(Read(dir / ("data-" + p.name) / "brimble/data/big.bin") == v2, true) << "not v2 byte for byte";
        EXPECT_EQ(Read(dir / ("data-" + p.name) / "brimble/data/small.txt"), "small v2\n");
        EXPECT_EQ(Read(dir / ("data-" + p.name) / "brimble/data/added.txt"), "added\n");
        EXPECT_FALSE(fs::exists(dir / ("data-" + p.name) / "brimble/data/gone.txt"));
        EXPECT_NE(access.find("GET /res/gamefiles.dat.patches?v=328"), std::string::npos) << access;
        EXPECT_EQ(access.find("GET /res/data/big.bin?v=328") == std::string::npos, p.patched) << access;
        EXPECT_EQ(access.find("GET /res/" + patchFile + "?v=328") != std::string::npos,
                  p.patched || p.name == "damaged" || p.name == "missing")
            << access;
        EXPECT_NE(access.find("GET /res/data/small.txt?v=328"), std::string::npos) << access;
        for (auto& entry : fs::recursive_directory_iterator(dir / ("data-" + p.name) / "brimble"))
            EXPECT_EQ(entry.path().string().find(".~part"), std::string::npos) << entry.path();
    }
}
