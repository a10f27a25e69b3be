#pragma once
// A small game of the suite's own, packed with the real packer, served by the development
// server on loopback and run by the real host as a player starts it. The host tests (the
// script boundary, the first hour of a game team) build their games on it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "LocalServers.h"
#include "ProgramRun.h"
#include "platform/engine/Prefs.h"

namespace brimble::testing {

namespace fs = std::filesystem;

inline void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The game every case starts from: it defines every function the host calls, runs the game
// phase with all four functions, and quits from Game.Update on its third frame. Each leaves
// an unsaved value in the store: "launcher" from Launcher.Update, "game" from Game.Update.
inline const char* kMain = R"lua(
function Main() print("Main ran") end
)lua";

inline const char* kLauncher = R"lua(
Launcher = {}
local gm
function Launcher.OnExtract(done, count) end
function Launcher.OnProgress(n, count, received, total) end
function Launcher.OnError(message) print("update error: " .. message) end
function Launcher.OnQuery(size) gm:OnUpdateQueryResult(true) end
function Launcher.OnInitOK(host)
  gm = AppFacade.Instance:GetManager("GameManager")
  gm:CheckExtractGameResource(Launcher.OnExtract, Launcher.OnProgress, Launcher.OnError, Launcher.OnQuery)
  gm:FinishHint()
end
function Launcher.Update(dt, unscaled) Prefs.SetString("launcher", "ran") end
function Launcher.OnLaunchFinished() require "Game/Game" end
)lua";

inline const char* kGame = R"lua(
Game = {}
local frames = 0
function Game.Update(dt, unscaled)
  frames = frames + 1
  Prefs.SetString("game", "ran")
  if frames == 3 then Application.Quit(0) end
end
function Game.OnApplicationPause(paused) print("pause " .. tostring(paused)) end
function Game.OnApplicationQuit() print("quit hook ran") end
)lua";

// A game packed and served on loopback, and the host's command line for it.
class ServedGame {
protected:
    void Prepare(const std::string& name) {
        for (const char* program : {"brimble", "brimble-pack", "brimble-devserver"})
            ASSERT_TRUE(fs::exists(kBinary / program)) << program << " is not built";
        dir = fs::temp_directory_path() / ("brimble-boundary-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir);
    }
    // Packs the game, starts the development server and writes the host's settings. The game
    // is the base scripts with c.main, c.launcher and c.game appended, and c.files (by path).
    template <class GameCase>
    void Serve(const GameCase& c) {
        const fs::path game = dir / "game";
        Write(game / "pack.json",
              R"({"launch": ["lua/Main.lua", "lua/Launcher/"], "postfix": "res", "gate": "gate.json", "update": "update"})");
        fs::copy_file(kSource / "sample/game/gate.json", game / "gate.json");
        Write(game / "files/lua/Main.lua", std::string(kMain) + "\n" + c.main + "\n");
        Write(game / "files/lua/Launcher/Launcher.lua", std::string(kLauncher) + "\n" + c.launcher + "\n");
        Write(game / "files/lua/Game/Game.lua", std::string(kGame) + "\n" + c.game + "\n");
        Write(game / "files/data/base.txt", "packaged\n");
        Write(game / "update/data/extra.txt", "only on the server\n");
        for (const auto& [path, text] : c.files) Write(game / path, text);
        PackAndServe();
    }

    // Packs the game source folder `source` as it is (a game of its own, not the base
    // scripts) and serves it as Serve does, under `settings` (the sample's by default).
    void ServeFolder(const fs::path& source, const fs::path& settings = kSource / "sample/brimble.json") {
        fs::create_directories(dir / "game");
        fs::copy(source, dir / "game", fs::copy_options::recursive);
        if (!fs::exists(dir / "game/gate.json")) fs::copy_file(kSource / "sample/game/gate.json", dir / "game/gate.json");
        PackAndServe(settings);
    }

    // Packs dir/game, starts the development server and writes the host's settings.
    void PackAndServe(const fs::path& settings = kSource / "sample/brimble.json") {
        const fs::path game = dir / "game";
        std::string out;
        ASSERT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " " + Quote(game) + " --config " + Quote(settings) +
                                 " --content " + Quote(dir / "content") + " --server " + Quote(dir / "server"),
                             &out),
                  0)
            << out;
        server = brimble::testing::ChildProcess(
            {(kBinary / "brimble-devserver").string(), "--root", (dir / "server").string(), "--config", settings.string(),
             "--port", "0", "--port-file", (dir / "port").string(), "--domain", "gate.brimble.test", "--domain",
             "res.brimble.test"},
            (dir / "devserver.log").string());
        for (int i = 0; i < 200 && Read(dir / "port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::string port = std::to_string(std::atoi(Read(dir / "port").c_str()));
        ASSERT_NE(port, "0") << Read(dir / "devserver.log");
        Write(dir / "brimble.json", std::regex_replace(Read(settings), std::regex("\"DPlusAddress\": *\"[^\"]*\""),
                                                       "\"DPlusAddress\": \"127.0.0.1:" + port + "\""));
    }

    // The logo is not what these games are about: each run skips it.
    std::string Host(const std::string& extra, bool uncapped = false) const {
        return hostEnvironment + Quote(kBinary / "brimble") + " --config " + Quote(dir / "brimble.json") + " --data-root " +
               Quote(dir / "data") + " --content " + Quote(dir / "content") + (uncapped ? " --uncapped" : "") +
               " --skip-logo" + std::string(verbose ? " --verbose " : " ") + extra + " < /dev/null";
    }

    // The store as the host left it.
    std::string Stored(const std::string& key) const {
        brimble::engine::Prefs::Open((dir / "data/prefs.sqlite3").string());
        std::string value = brimble::engine::Prefs::GetString(key, "");
        brimble::engine::Prefs::Close();
        return value;
    }

    // Starts the host in the background; once its output shows `ready`, runs `then` (a shell
    // command where $pid is the host); returns the host's exit status.
    int RunUntil(const std::string& extra, const std::string& ready, const std::string& then, std::string* out) {
        const fs::path log = dir / "host.out";
        // The wait below must not see the line in an earlier run's output.
        fs::remove(log);
        const std::string command = "(" + Host(extra) + " > " + Quote(log) + " 2>&1 & pid=$!; " + WaitForLine(log, ready) +
                                    "; " + then + "; wait $pid)";
        std::string ignored;
        const int status = RunCommand(command, &ignored);
        *out = Read(log);
        return status;
    }

    fs::path dir;
    bool verbose = true;          // Host() adds --verbose
    std::string hostEnvironment;  // put before the host's command ("NAME=value ")
    brimble::testing::ChildProcess server;
};

}  // namespace brimble::testing
