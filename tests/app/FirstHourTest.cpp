// What a game team meets in its first hour, through the real programs and a small game of the
// suite's own: the scripts' print lines, the cause of a failed launch, mistakes in the
// settings and the templates caught before the run, update failures, the starter game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>

#include "ServedGame.h"
#include "TmuxShell.h"

namespace fs = std::filesystem;

namespace {

using namespace brimble::testing;  // ServedGame, Read, Write, RunCommand, Quote, kSource, kBinary

struct Game {
    std::string main{}, launcher{}, game{};
    std::map<std::string, std::string> files{};
};

class FirstHourTest : public ::testing::Test, public ServedGame {
protected:
    void SetUp() override {
        Prepare(std::string("firsthour-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Points the host's HTTP DNS and its gate at a port that refuses connections: the server is
    // "down". The gate is named localhost, so the device lookup and the query by name that follow
    // the failed HTTP DNS stay on this machine (answered from the hosts file, no name server).
    void ServerDown() {
        port = RefusingLoopbackPort();
        std::string settings = Read(dir / "brimble.json");
        for (const auto& [member, value] :
             {std::pair<std::string, std::string>{"\"DPlusAddress\": *\"[^\"]*\"",
                                                  "\"DPlusAddress\": \"127.0.0.1:" + std::to_string(port) + "\""},
              {"\"GateHost\": *\"[^\"]*\"", "\"GateHost\": \"localhost\""},
              {"\"GatePort\": *-?[0-9]+", "\"GatePort\": " + std::to_string(port)}}) {
            const std::string before = settings;
            settings = std::regex_replace(settings, std::regex(member), value);
            ASSERT_NE(settings, before) << "the sample settings have no " << member;
        }
        Write(dir / "brimble.json", settings);
    }
    int port = 0;

    // Runs a command with its standard error in a file of its own: what standard output
    // showed in *out, standard error in *err.
    int RunSplit(const std::string& command, std::string* out, std::string* err) const {
        const fs::path errFile = dir / "stderr.txt";
        const int status = RunCommand("(" + command + " 2> " + Quote(errFile) + ")", out);
        *err = Read(errFile);
        return status;
    }
};

// print shows on standard output at the default verbosity, with print's own formatting; the
// log file records it; --quiet hides it.
TEST_F(FirstHourTest, PrintLinesShowOnStandardOutput) {
    verbose = false;
    Serve(Game{.main = "print('scripts running')\nprint('values', 1, nil, true, 2.5)"});
    struct Run {
        const char* how;
        std::string extra;
        bool shown;
    } runs[] = {{"default", "", true}, {"--verbose", "--verbose", true}, {"--quiet", "--quiet", false}};
    for (const Run& r : runs) {
        SCOPED_TRACE(r.how);
        std::string out, err;
        ASSERT_EQ(RunSplit(Host("--max-seconds 60 --log " + Quote(dir / "host.log") + " " + r.extra), &out, &err), 0)
            << out << err;
        EXPECT_EQ(Count(out, "scripts running\n"), r.shown ? 1u : 0u) << out;
        EXPECT_EQ(Count(out, "values\t1\tnil\ttrue\t2.5\n"), r.shown ? 1u : 0u) << out;
        // "Main ran" (the base game's Main) comes after the lines printed when Main.lua ran.
        if (r.shown) {
            EXPECT_LT(out.find("scripts running"), out.find("Main ran")) << out;
        }
        EXPECT_EQ(err.find("scripts running"), std::string::npos) << err;
        EXPECT_EQ(Count(Read(dir / "host.log"), "scripts running\n"), 1u);
        fs::remove(dir / "host.log");
    }
}

// A misspelt settings member stops the run before anything starts, naming the member and the
// closest known one; --check says the same.
TEST_F(FirstHourTest, AMisspeltSettingsMemberIsRefusedWithTheClosestName) {
    Serve(Game{});
    const std::string settings = Read(dir / "brimble.json");
    const auto at = settings.find("\"DPlusAddress\"");
    ASSERT_NE(at, std::string::npos);
    Write(dir / "brimble.json", std::string(settings).replace(at, 14, "\"DPlusAdress\""));
    const std::string expected = "brimble: settings file " + (dir / "brimble.json").string() +
                                 ": unknown member \"NetworkFetcher.DPlusAdress\" (did you mean DPlusAddress?)";
    for (const char* extra : {"--max-seconds 60", "--check"}) {
        SCOPED_TRACE(extra);
        std::string out;
        EXPECT_EQ(RunCommand(Host(extra), &out), 2) << out;
        EXPECT_NE(out.find(expected), std::string::npos) << out;
        EXPECT_EQ(out.find("Main ran"), std::string::npos) << "nothing ran\n" << out;
    }
}

// brimble-pack --check reads every template of every bundle source with the host's component
// registry: a misspelt type or field is a fault naming the file, the template, the object and
// the closest known name; with the settings, a gate answer without the settings' platform, or
// whose entry names another postfix than pack.json, is one too. The faults of a source are all
// listed at once.
TEST_F(FirstHourTest, PackCheckRefusesUnknownComponentsFieldsAMissingPlatformAndAnotherPostfix) {
    const fs::path source = dir / "game";
    Write(source / "pack.json", R"({"launch": ["lua/Main.lua"], "postfix": "res", "gate": "gate.json"})");
    fs::copy_file(kSource / "sample/game/gate.json", source / "gate.json");
    Write(source / "files/lua/Main.lua", "function Main() end\n");
    Write(source / "files/ui/board.bnd/bundle.json", R"({"name": "board", "assets": [
      {"name": "Board", "kind": "template", "template": {"name": "Board", "components": [{"type": "UIRoot"}, {"type": "Panel"}],
        "children": [{"name": "Ok", "components": [{"type": "Button"}, {"type": "SpriteWidgt"},
                                                    {"type": "Label", "fields": {"text": "Ok", "fontSiz": 20}}]}]}},
      {"name": "Tip", "kind": "template", "file": "Tip.json"}]})");
    Write(source / "files/ui/board.bnd/Tip.json",
          R"({"name": "Tip", "children": [{"name": "Text", "components": [{"type": "label"}]}]})");
    Write(dir / "pc.json", std::regex_replace(Read(kSource / "sample/brimble.json"), std::regex("\"ChannelId\": 2"),
                                              "\"ChannelId\": 2, \"Platform\": \"pc\""));
    const std::string check = Quote(kBinary / "brimble-pack") + " " + Quote(source) + " --check";
    const char* templateFaults[] = {
        "brimble-pack: files/ui/board.bnd/bundle.json: template Board: Board/Ok components[1]: unknown component type "
        "\"SpriteWidgt\" (did you mean SpriteWidget?)",
        "brimble-pack: files/ui/board.bnd/bundle.json: template Board: Board/Ok components[2]: Label has no field "
        "\"fontSiz\" (did you mean fontSize?)",
        "brimble-pack: files/ui/board.bnd/Tip.json: template Tip: Tip/Text components[0]: unknown component type "
        "\"label\" (did you mean Label?)",
    };
    const std::string platformFault =
        "brimble-pack: gate.json: no server entry for platform 'pc' (it lists 'ios', 'android')";
    std::string out;
    EXPECT_EQ(RunCommand(check, &out), 1) << out;
    for (const char* fault : templateFaults) EXPECT_NE(out.find(fault), std::string::npos) << fault << "\n" << out;
    EXPECT_EQ(out.find("platform 'pc'"), std::string::npos) << "without settings, no platform to check\n" << out;
    out.clear();
    EXPECT_EQ(RunCommand(check + " --config " + Quote(dir / "pc.json"), &out), 1) << out;
    EXPECT_NE(out.find(platformFault), std::string::npos) << out;
    EXPECT_EQ(Count(out, "brimble-pack: "), 4u) << out;
    // Packing refuses the same templates.
    out.clear();
    EXPECT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " " + Quote(source) + " --config " +
                             Quote(kSource / "sample/brimble.json") + " --content " + Quote(dir / "content"),
                         &out),
              1)
        << out;
    EXPECT_NE(out.find("SpriteWidgt"), std::string::npos) << out;
    // Mended, the source passes both checks.
    Write(source / "files/ui/board.bnd/bundle.json",
          std::regex_replace(
              std::regex_replace(Read(source / "files/ui/board.bnd/bundle.json"), std::regex("SpriteWidgt"), "SpriteWidget"),
              std::regex("fontSiz"), "fontSize"));
    Write(source / "files/ui/board.bnd/Tip.json",
          std::regex_replace(Read(source / "files/ui/board.bnd/Tip.json"), std::regex("label"), "Label"));
    out.clear();
    EXPECT_EQ(RunCommand(check + " --config " + Quote(kSource / "sample/brimble.json"), &out), 0) << out;
    // A postfix of pack.json that the platform's gate entry does not name: the host would ask
    // for its files under another path.
    Write(source / "pack.json", R"({"launch": ["lua/Main.lua"], "postfix": "assets", "gate": "gate.json"})");
    out.clear();
    EXPECT_EQ(RunCommand(check + " --config " + Quote(kSource / "sample/brimble.json"), &out), 1) << out;
    EXPECT_NE(out.find("brimble-pack: gate.json: the server entry for platform 'android' has Resource "
                       "\"res.brimble.test:res\", whose postfix 'res' is not pack.json's postfix 'assets'"),
              std::string::npos)
        << out;
}

// With the server down the dialog says "Gateway: Request error" (the fixed hint) and, under
// it, what was tried and how it went. Nobody at the keyboard: --auto-confirm 1 retries once,
// then the run ends with status 5 and the cause on standard error instead of waiting.
TEST_F(FirstHourTest, AFailedLaunchShowsItsCauseAndEndsWhenNobodyCanAnswer) {
    Serve(Game{});
    ServerDown();
    const std::string tried = "d+ GET http://127.0.0.1:" + std::to_string(port) + "/d: ";
    struct Run {
        const char* how;
        std::string extra;
        std::size_t dialogs;
        const char* why;
    } runs[] = {{"no auto-confirm", "", 1, "standard input is not a terminal (--auto-confirm N answers it)"},
                {"--auto-confirm 1", "--auto-confirm 1", 2, "standard input is not a terminal and --auto-confirm is spent"}};
    for (const Run& r : runs) {
        SCOPED_TRACE(r.how);
        std::string out, err;
        EXPECT_EQ(RunSplit(Host("--max-seconds 60 " + r.extra), &out, &err), 5) << out << err;
        EXPECT_EQ(Count(out, "dialog: Gateway: Request error [Retry]\n"), r.dialogs) << out;
        EXPECT_EQ(Count(out, "detail: " + tried), r.dialogs) << out;
        // Each attempt gives its time once: libcurl's own ("... after 0 ms: ...") is left out.
        EXPECT_FALSE(std::regex_search(out, std::regex(" after [0-9]+ (ms|milliseconds)"))) << out;
        // Each step of the address chain that was tried: the device lookup's address, then the
        // gate by name.
        const std::string gate = std::to_string(port) + "/Vendrel/ServerInfo: ";
        EXPECT_NE(out.find(" s; dns address test GET http://127.0.0.1:" + gate), std::string::npos) << out;
        EXPECT_NE(out.find(" s; gate query GET http://localhost:" + gate), std::string::npos) << out;
        EXPECT_NE(err.find("launch stopped: Gateway: Request error (" + tried), std::string::npos) << err;
        EXPECT_NE(err.find(r.why), std::string::npos) << err;
        EXPECT_EQ(err.find("--max-seconds ran out"), std::string::npos) << err;
    }
}

// What a person at a terminal sees of the same launch (under tmux): the detail line under the
// dialog's text, above its keys; the dialog waits for them.
TEST_F(FirstHourTest, AtATerminalTheDetailLineIsUnderTheDialogsText) {
    Serve(Game{});
    ServerDown();
    TmuxShell shell("brimble-firsthour");
    ASSERT_TRUE(shell.Started());
    shell.Type(Quote(kBinary / "brimble") + " --config " + Quote(dir / "brimble.json") + " --data-root " +
               Quote(dir / "data") + " --content " + Quote(dir / "content") +
               " --skip-logo --max-seconds 60; echo host-status=\\$?-done");  // $? of the typed shell
    ASSERT_TRUE(shell.WaitForScreen("[Enter] Retry")) << shell.Screen();
    const std::string screen = shell.Screen();
    const auto dialog = screen.find("dialog: Gateway: Request error\n");
    const auto detail = screen.find("  d+ GET http://127.0.0.1:" + std::to_string(port) + "/d: ");
    const auto keys = screen.find("[Enter] Retry");
    ASSERT_NE(dialog, std::string::npos) << screen;
    ASSERT_NE(detail, std::string::npos) << screen;
    EXPECT_LT(dialog, detail) << screen;
    EXPECT_LT(detail, keys) << screen;
    shell.Keys("C-c");
    EXPECT_TRUE(shell.WaitForScreen("host-status=130-done")) << shell.Screen();
}

// A file that fails in the update pass is a warning at the default verbosity, naming the file,
// its URL and what failed; the log's request state of a 404 says it failed.
TEST_F(FirstHourTest, AFailedUpdateFileIsAWarningNamingItsUrlAndWhatFailed) {
    verbose = false;
    Serve(Game{.launcher = "function Launcher.OnError(message)\n"
                           "  print('update error: ' .. message)\n"
                           "  AppFacade.Instance:GetManager('GameManager'):FinishResourceUpdate()\n"
                           "end"});
    const fs::path served = dir / "server/res/data/extra.txt";
    const std::string url =
        "GET http://127.0.0.1:" + std::to_string(std::atoi(Read(dir / "port").c_str())) + "/res/data/extra.txt: ";
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string warning;
    } cases[] = {
        {"missing on the server", [&] { fs::remove(served); },
         "[Warning] update file data/extra.txt failed: " + url + "status 404 after "},
        {"another body", [&] { Write(served, "not what the index says\n"); },
         "[Warning] update file data/extra.txt failed: its digest "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        fs::remove_all(dir / "data");
        std::string out;
        EXPECT_EQ(RunCommand(Host("--max-seconds 60 --log " + Quote(dir / "host.log")), &out), 0) << out;
        EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        EXPECT_NE(out.find("update error: "), std::string::npos) << out;
    }
    const std::string log = Read(dir / "host.log");
    EXPECT_NE(log.find("download update file: data/extra.txt; request state: Finished (failed: status code 404)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" is not the index digest "), std::string::npos) << log;
    EXPECT_NE(log.find("(" + url + "status 200 after "), std::string::npos) << log;
}

// brimble-pack --init writes a starter game that packs, serves and runs at once with its own
// settings: its panel opens, a click on Hello prints, Quit ends the run with status 0. A
// second --init into the same folder is refused and changes nothing.
TEST_F(FirstHourTest, TheStarterGameRunsAsWrittenByInit) {
    verbose = false;
    const fs::path starter = dir / "starter";
    std::string out;
    ASSERT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " --init " + Quote(starter), &out), 0) << out;
    EXPECT_NE(out.find("run it with: scripts/dev " + starter.string()), std::string::npos) << out;
    const std::string settings = Read(starter / "brimble.json");
    for (const char* templateKey : {"StarterScripts16", "StarterProtoc016", "StarterInitVec16"})
        EXPECT_EQ(settings.find(templateKey), std::string::npos) << "keys of its own\n" << settings;
    out.clear();
    EXPECT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " --init " + Quote(starter), &out), 1) << out;
    EXPECT_NE(out.find("exists and is not an empty folder"), std::string::npos) << out;
    EXPECT_EQ(Read(starter / "brimble.json"), settings);
    out.clear();
    EXPECT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " " + Quote(starter) + " --check --config " +
                             Quote(starter / "brimble.json"),
                         &out),
              0)
        << out;

    ServeFolder(starter, starter / "brimble.json");
    Write(dir / "input.txt", "wait-for StartPanel/Hello 60\nwait 0.3\nclick StartPanel/Hello\nclick StartPanel/Quit\n");
    std::string err;
    out.clear();
    ASSERT_EQ(RunSplit(Host("--max-seconds 60 --input " + Quote(dir / "input.txt")), &out, &err), 0) << out << err;
    for (const char* line : {"starter: the scripts are running\n", "starter: StartPanel is open",
                             "starter: Hello clicked (1)\n", "starter: quitting\n"})
        EXPECT_EQ(Count(out, line), 1u) << line << "\n" << out;
    EXPECT_EQ(err.find("[Error]"), std::string::npos) << err;
    EXPECT_EQ(err.find("[Warning]"), std::string::npos) << err;
}

// The development loop, as installed (brimble-dev beside the programs), runs the starter as
// written and with server names and a gate port of the team's own: its server answers every
// name, and the gate port of the settings is set aside. The pack says nothing of an update
// overlay the game does not have, and the terminal shows the starter's panel. A postfix of
// pack.json that the gate entry does not name is a fault the loop shows before any run.
TEST_F(FirstHourTest, TheDevLoopRunsTheStarterWhateverItsServerNames) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(kSource / "scripts/dev", bin / "brimble-dev");
    for (const char* program : {"brimble", "brimble-pack", "brimble-devserver"})
        fs::create_symlink(kBinary / program, bin / program);
    Write(dir / "input.txt", "wait-for StartPanel/Hello 60\nwait 0.3\nclick StartPanel/Hello\nclick StartPanel/Quit\n");
    const std::string waiting = "== fix the faults above; waiting for a change\n";
    struct Case {
        const char* name;
        const char* file;  // of the starter, edited
        const char* from;
        const char* to;
        const char* note;  // on standard error, or null
        bool runs;         // false: the fault and the waiting line instead of a run
    } cases[] = {
        {"as written", "brimble.json", "", "", nullptr, true},
        {"a gate host of its own", "brimble.json", "\"gate.brimble.test\"", "\"gate.mygame.test\"", nullptr, true},
        {"a resource domain of its own", "gate.json", "res.brimble.test:", "cdn.mygame.test:", nullptr, true},
        {"a gate port", "brimble.json", "\"GatePort\": -1", "\"GatePort\": 8080",
         "== the development server has a port of its own: Global.GatePort is -1 for this run\n", true},
        {"another postfix in pack.json only", "pack.json", "\"res\"", "\"assets\"",
         "whose postfix 'res' is not pack.json's postfix 'assets'", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = dir / ("game" + std::to_string(++n));
        std::string out;
        ASSERT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " --init " + Quote(game), &out), 0) << out;
        if (*c.from) {
            const std::string before = Read(game / c.file);
            const auto at = before.find(c.from);
            ASSERT_NE(at, std::string::npos) << c.from << " is not in the starter's " << c.file;
            Write(game / c.file, std::string(before).replace(at, std::strlen(c.from), c.to));
        }
        // The loop runs until it is stopped: stopped once the game has quit, or the loop waits.
        // Files of this case's own: a wait that started before the loop emptied them would find
        // the lines of the case before.
        const fs::path devOut = dir / ("dev" + std::to_string(n) + ".out"),
                       devErr = dir / ("dev" + std::to_string(n) + ".err");
        out.clear();
        RunCommand("(" + Quote(bin / "brimble-dev") + " " + Quote(game) + " --max-seconds 60 --input " +
                       Quote(dir / "input.txt") + " > " + Quote(devOut) + " 2> " + Quote(devErr) +
                       " < /dev/null & dev=$!; for i in $(seq 1 900); do kill -0 $dev 2>/dev/null || break; grep -q "
                       "'starter: quitting' " +
                       Quote(devOut) + " && break; grep -q 'waiting for a change' " + Quote(devErr) +
                       " && break; sleep 0.1; done; sleep 1; kill $dev; wait $dev)",
                   &out);
        const std::string shown = Read(devOut), errors = Read(devErr);
        if (c.runs) {
            for (const char* line : {"packed 2 launch files and 2 game files\n", "starter: Hello clicked (1)\n",
                                     "start/Hello: ", "starter: quitting\n"})
                EXPECT_EQ(Count(shown, line), 1u) << line << "\n" << shown << errors;
            EXPECT_EQ(errors.find("[Error]"), std::string::npos) << errors;
            EXPECT_EQ(errors.find("[Warning]"), std::string::npos) << errors;
        } else {
            EXPECT_EQ(Count(errors, waiting), 1u) << shown << errors;
            EXPECT_EQ(shown.find("== starting the host"), std::string::npos) << shown;
        }
        if (c.note) {
            EXPECT_EQ(Count(errors, c.note), 1u) << errors;
        }
    }
}

}  // namespace
