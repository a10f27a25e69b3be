#pragma once
// A game manager run in this process through the frame loop, the way the program starts
// it, against a FileServer: for the cases that look at the messages and log lines of a
// pass (a full disk, the fault matrix). Restart() ends everything and starts afresh on the
// same folders, as the next start of the program does.
#include <gtest/gtest.h>

#include "ReliabilitySupport.h"
#include "UpdatePassStart.h"
#include "config/ConfigDefaults.h"
#include "config/ServerDirectory.h"
#include "framework/Util.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"

namespace brimble::reliability {

class PassFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.Path() + "/root";
        content = dir.Path() + "/content";
        fs::create_directories(root);
        fs::create_directories(content);
        Begin();
    }
    void TearDown() override { End(); }

    void Begin() {
        m_log = testing::ResetForUpdatePass(logs);
        engine::Device::SetNetworkReachable(true);
        engine::Paths::SetDataRoot(root);
        engine::Paths::SetContentRoot(content);
        data = Util::DataPath();
        logs.clear();
        testing::UseResourceServer(server.Address());
        ServerDirectory::SvnVersion = 7;
        messages = nullptr;
        gm = nullptr;
        script = nullptr;
    }
    void End() { testing::EndUpdatePass(m_log); }
    void Restart() {
        End();
        Begin();
    }

    void Start() {
        // Created ahead of the managers so that it is already there in their first frame.
        messages = engine::GameObject::Create("Messages")->AddComponent<testing::MessageLog>();
        testing::CreateManagerHost();
        engine::Engine::Instance().StepFrames(1, 1.0f / 60);
        gm = testing::FindGameManager();
        script = testing::FindScriptHost();
        // A failed ASSERT returns from Start() only, so the calling test carries on unless it
        // checks for a fatal failure.
        ASSERT_NE(gm, nullptr);
        ASSERT_NE(script, nullptr);
    }
    bool Launched() const { return script && script->Count("Launcher.OnInitOK") > 0; }
    bool Logged(const std::string& text) const {
        for (auto& line : logs)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    int Messages(const char* name) const { return messages ? messages->Count(name) : 0; }

    // A data folder that counts as set up (nothing is extracted at start).
    void SetUpDataFolder(const Files& launch = {}, const Files& game = {}) {
        fs::create_directories(data + "lua");
        // The indexes are written even for empty lists. A path in both lists ends with the game's
        // bytes, written last.
        WriteAll(data + AppConst::LAUNCH_FILE_NAME, testing::IndexOf(launch));
        WriteAll(data + AppConst::GAME_FILE_NAME, testing::IndexOf(game));
        for (const Files* files : {&launch, &game})
            for (auto& [path, bytes] : *files) WriteAll(data + path, bytes);
    }
    void Package(const Files& launch, const Files& game = {}) {
        WriteAll(content + "/" + AppConst::LAUNCH_FILE_NAME, testing::IndexOf(launch));
        WriteAll(content + "/" + AppConst::GAME_FILE_NAME, testing::IndexOf(game));
        for (const Files* files : {&launch, &game})
            for (auto& [path, bytes] : *files) WriteAll(content + "/" + path, bytes);
    }
    // Gives an empty string for a missing file as well as an empty one; HasData() tells them
    // apart.
    std::string Data(const std::string& path) const { return ReadAll(data + path); }
    bool HasData(const std::string& path) const { return fs::exists(data + path); }

    testing::TempDir dir;
    FileServer server;
    std::string root, content, data;
    std::vector<std::string> logs;
    testing::MessageLog* messages = nullptr;
    GameManager* gm = nullptr;
    testing::StubScriptHost* script = nullptr;

private:
    int m_log = 0;
};

}  // namespace brimble::reliability
