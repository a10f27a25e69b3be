#pragma once
// The fixture the in-process update pass tests build on: a game manager started the way the
// program starts it, against a loopback resource server, with fresh data and content folders
// and the log captured. A fixture that needs more set-up overrides Begin and End and calls
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../platform/engine/TestFiles.h"
#include "GameManagerHarness.h"
#include "LocalServers.h"
#include "UpdatePassStart.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "framework/Util.h"
#include "resources/ResourceState.h"

namespace brimble::testing {

class UpdatePassFixture : public ::testing::Test {
public:  // the cases' lambdas reach the fixture through a reference
    using Files = std::vector<std::pair<std::string, std::string>>;

    void SetUp() override { Begin(); }
    void TearDown() override { End(); }
    // A fresh start inside one test (the cases of a table): empty folders, an empty server.
    void Fresh() {
        End();
        Begin();
    }
    // The program started again on the same folders (a run that was killed, say).
    void Restart() {
        End();
        m_keepFolders = true;
        Begin();
        m_keepFolders = false;
    }
    // Resource revision 7 on the server.
    virtual void Begin() {
        m_logHandle = StartUpdatePassIn(dir.Path(), logs, m_keepFolders);
        server.Reset();
        messages = nullptr;
        host = nullptr;
        gm = nullptr;
        script = nullptr;
        UseResourceServer(server.Address());
        ServerDirectory::SvnVersion = 7;
    }
    virtual void End() { EndUpdatePass(m_logHandle); }

    std::string DataPath() const { return Util::DataPath(); }
    std::string Data(const std::string& path) const { return ReadFile(Util::DataPath() + path); }
    bool HasData(const std::string& path) const { return std::filesystem::exists(Util::DataPath() + path); }
    void PutData(const std::string& path, const std::string& bytes) const { WriteFile(Util::DataPath() + path, bytes); }
    // A data folder that counts as set up, so nothing is extracted at start.
    void CompleteDataFolder(const Files& launchFiles = {}, const Files& gameFiles = {}) const {
        std::filesystem::create_directories(DataPath() + "lua");
        PutData(AppConst::LAUNCH_FILE_NAME, IndexOf(launchFiles));
        PutData(AppConst::GAME_FILE_NAME, IndexOf(gameFiles));
        for (auto& [path, bytes] : launchFiles) PutData(path, bytes);
        for (auto& [path, bytes] : gameFiles) PutData(path, bytes);
    }
    // The server's side of a phase: its index and the files in it.
    void Serve(const std::string& indexName, const Files& files) {
        server.Put(indexName, IndexOf(files));
        for (auto& [path, bytes] : files) server.Put(path, bytes);
    }

    // The manager host started, with a receiver of the bus messages, after its first frame.
    void Start() {
        messages = engine::GameObject::Create("Messages")->AddComponent<MessageLog>();
        host = CreateManagerHost();
        engine::Engine::Instance().StepFrames(1, 1.0f / 60);
        gm = FindGameManager();
        script = FindScriptHost();
        ASSERT_NE(gm, nullptr);
        ASSERT_NE(script, nullptr);
    }
    bool Launched() const { return script && script->Count("Launcher.OnInitOK") > 0; }
    // Starts and runs the launch phase to its end.
    void Launch() {
        Start();
        ASSERT_TRUE(RunUntil([this] { return Launched(); })) << "state " << ResourceStateName(gm->currentState());
    }
    int LogCount(const std::string& text) const {
        int n = 0;
        for (auto& line : logs) n += line.find(text) != std::string::npos;
        return n;
    }
    bool Logged(const std::string& text) const { return LogCount(text) > 0; }

    TempDir dir;
    ResourceServer server;
    std::vector<std::string> logs;
    MessageLog* messages = nullptr;
    engine::GameObject* host = nullptr;
    GameManager* gm = nullptr;
    StubScriptHost* script = nullptr;

private:
    int m_logHandle = 0;
    bool m_keepFolders = false;
};

}  // namespace brimble::testing
