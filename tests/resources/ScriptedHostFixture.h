#pragma once
// A manager host with a real script host ("LuaScriptMgr" with the given exposures) and the
// built-in resources in a temporary content folder: for components that call the scripts
// and scripts that call the managers. Scripts are given as text (lua().DoString).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../platform/engine/AssetFixtures.h"
#include "framework/Controller.h"
#include "framework/Facade.h"
#include "framework/FrameworkLua.h"
#include "framework/LuaManager.h"
#include "framework/NotiConst.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/engine/Resources.h"
#include "platform/script/LuaState.h"

namespace brimble::testing {

class ScriptedHostFixture : public ::testing::Test {
protected:
    // Exposures beyond the framework's; call before SetUp runs (in the derived constructor).
    void AddBinding(LuaManager::Binding binding) { m_bindings.push_back(std::move(binding)); }

    void SetUp() override {
        engine::Engine::Reset();
        Controller::ClearInstance();
        AppFacade::ClearInstance();
        engine::Prefs::DeleteAll();
        m_oldContent = engine::Paths::ContentRoot();
        engine::Paths::SetContentRoot(content.path().string());
        engine::Resources::Clear();
        LuaManager::ClearBindings();
        LuaManager::AddBinding(BindFramework);
        for (auto& b : m_bindings) LuaManager::AddBinding(b);
        LuaManager::SetDecipher([](const std::string& bytes, const std::string&) { return bytes; });
        host = engine::GameObject::Create("GameManager");
        luaManager = host->AddComponent<LuaManager>();
        AppFacade::Instance().AddManager(ManagerName::Lua, luaManager);
    }
    void TearDown() override {
        engine::Engine::Reset();
        AppFacade::ClearInstance();
        Controller::ClearInstance();
        LuaManager::ClearBindings();
        engine::Resources::Clear();
        engine::Prefs::DeleteAll();
        engine::Paths::SetContentRoot(m_oldContent);
    }

    script::LuaState& lua() { return *luaManager->lua(); }
    void WriteResource(const std::string& rel, const std::vector<uint8_t>& bytes) {
        WriteFile(content / ("Resources/" + rel), bytes);
    }
    static void Step(int frames = 1) { engine::Engine::Instance().StepFrames(frames, 0.016f); }

    TempDir content;
    engine::GameObject* host = nullptr;
    LuaManager* luaManager = nullptr;

private:
    std::vector<LuaManager::Binding> m_bindings;
    std::string m_oldContent;
};

}  // namespace brimble::testing
