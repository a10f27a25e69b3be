#pragma once
// A small game of a test's own, packed and served by the development server on loopback, and
// the host's command line for it: what the tests that run the host as a player starts it use.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

inline void Write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class ServedGame {
protected:
    void Prepare(const std::string& name) {
        for (const char* program : {"brimble", "brimble-pack", "brimble-devserver"})
            ASSERT_TRUE(std::filesystem::exists(kBinary / program)) << program << " is not built";
        dir = std::filesystem::temp_directory_path() / ("brimble-boundary-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir);
    }
    // Packs the game source made of `folder` (when given) and `files` (paths in the source
    // folder: "pack.json", "files/lua/Main.lua", ...; the sample's gate answer unless it has
    // one), starts the development server and writes the host's settings.
    void ServeSource(const std::map<std::string, std::string>& files, const std::filesystem::path& folder = {}) {
        const std::filesystem::path game = dir / "game";
        if (!folder.empty()) {
            std::filesystem::create_directories(game);
            std::filesystem::copy(folder, game, std::filesystem::copy_options::recursive);
        }
        for (const auto& [path, text] : files) Write(game / path, text);
        if (!std::filesystem::exists(game / "gate.json")) std::filesystem::copy_file(kSource / "sample/game/gate.json", game / "gate.json");
        std::string out;
        ASSERT_EQ(RunCommand(Quote(kBinary / "brimble-pack") + " " + Quote(game) + " --config " +
                                 Quote(kSource / "sample/brimble.json") + " --content " + Quote(dir / "content") +
                                 " --server " + Quote(dir / "server"),
                             &out),
                  0)
            << out;
        server = brimble::testing::ChildProcess(
            {(kBinary / "brimble-devserver").string(), "--root", (dir / "server").string(), "--config",
             (kSource / "sample/brimble.json").string(), "--port", "0", "--port-file", (dir / "port").string(),
             "--domain", "gate.brimble.test", "--domain", "res.brimble.test"},
            (dir / "devserver.log").string());
        for (int i = 0; i < 200 && Read(dir / "port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::string port = std::to_string(std::atoi(Read(dir / "port").c_str()));
        ASSERT_NE(port, "0") << Read(dir / "devserver.log");
        Write(dir / "brimble.json", std::regex_replace(Read(kSource / "sample/brimble.json"),
                                                       std::regex("\"DPlusAddress\": *\"[^\"]*\""),
                                                       "\"DPlusAddress\": \"127.0.0.1:" + port + "\""));
    }

    // The logo is not what these games are about: each run skips it.
    std::string Host(const std::string& extra, bool uncapped = false) const {
        return hostEnvironment + Quote(kBinary / "brimble") + " --config " + Quote(dir / "brimble.json") + " --data-root " +
               Quote(dir / "data") + " --content " + Quote(dir / "content") + (uncapped ? " --uncapped" : "") +
               " --skip-logo --verbose " + extra + " < /dev/null";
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
        const std::filesystem::path log = dir / "host.out";
        const std::string command = "(" + Host(extra) + " > " + Quote(log) + " 2>&1 & pid=$!; " + WaitForLine(log, ready) + "; " + then +
                                    "; wait $pid)";
        std::string ignored;
        const int status = RunCommand(command, &ignored);
        *out = Read(log);
        return status;
    }

    std::filesystem::path dir;
    brimble::testing::ChildProcess server;
    std::string hostEnvironment;  // put before the host's command ("NAME=value ")
};

}  // namespace brimble::testing
