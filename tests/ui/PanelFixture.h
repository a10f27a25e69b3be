#pragma once
// Panels as the host makes them: bundles written by the bundle writer into a temporary data
// folder, a manager host with the resource and panel managers, a Lua state with the host's
// exposures (the managers as globals `resources` and `panels`), the toolkit's component types,
// frames on the manual clock, and the log recorded.
//
// Bundles: login.bnd has LoginPanel (no UI root; template scale 2 and position (5, 5, 5) so
// the reset shows) with the children Ok, Stamp and Body (each a 100 x 40 widget), and the
// templates FitPanel (a UIRoot: fitWidth false, fitHeight true) and TipPanel, and a texture logo; common.bnd has
// LoginPanel too.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../platform/engine/AssetFixtures.h"
#include "framework/Facade.h"
#include "framework/FrameworkLua.h"
#include "framework/Util.h"
#include "panels/PanelManager.h"
#include "panels/PanelManagerLua.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Paths.h"
#include "platform/script/LuaState.h"
#include "platform/toolkit/Pointer.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/ToolkitTypes.h"
#include "resources/ResourceManager.h"
#include "resources/ResourceManagerLua.h"
#include "ui/LuaBehaviour.h"
#include "ui/LuaBehaviourLua.h"

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        using nlohmann::json;
        brimble::engine::Engine::Reset();
        brimble::toolkit::Pointer::Reset();
        brimble::toolkit::Screen::width = 1280;
        brimble::toolkit::Screen::height = 720;
        static const bool types = (brimble::toolkit::ToolkitTypes::Register(), true);
        (void)types;
        m_oldData = brimble::engine::Paths::DataRoot();
        brimble::engine::Paths::SetDataRoot(data.path().string());

        const json box = json::parse(R"([{"type": "Widget", "fields": {"width": 100, "height": 40}}])");
        brimble::engine::BundleSource login;
        login.description = {
            {"assets",
             json::array(
                 {{{"name", "LoginPanel"},
                   {"kind", "template"},
                   {"template",
                    {{"name", "Root"},
                     {"scale", {2, 2, 2}},
                     {"position", {5, 5, 5}},
                     {"layer", "UI"},
                     {"children", json::array({{{"name", "Ok"}, {"position", {0, -100, 0}}, {"components", box}},
                                               {{"name", "Stamp"}, {"components", box}},
                                               {{"name", "Body"}, {"position", {0, 100, 0}}, {"components", box}}})}}}},
                  {{"name", "FitPanel"},
                   {"kind", "template"},
                   {"template",
                    {{"name", "Fit"},
                     {"components",
                      json::parse(R"([{"type": "UIRoot", "fields": {"fitWidth": false, "fitHeight": true}}])")}}}},
                  {{"name", "TipPanel"}, {"kind", "template"}, {"template", {{"name", "Tip"}}}},
                  {{"name", "logo"}, {"kind", "texture"}, {"file", "logo.png"}}})}};
        login.files["logo.png"] = brimble::testing::Png(8, 8);
        brimble::engine::WriteBundle(login, brimble::Util::DataPath() + "login.bnd");
        brimble::engine::BundleSource common;
        common.description = {
            {"assets", json::array({{{"name", "LoginPanel"}, {"kind", "template"}, {"template", {{"name", "Root"}}}}})}};
        brimble::engine::WriteBundle(common, brimble::Util::DataPath() + "common.bnd");

        brimble::engine::GameObject::Create("GameManager");
        resources = brimble::AppFacade::Instance().AddManager<brimble::ResourceManager>("ResourceManager");
        panels = brimble::AppFacade::Instance().AddManager<brimble::PanelManager>("PanelManager");
        lua = std::make_unique<brimble::script::LuaState>(brimble::script::LuaState::Options{});
        brimble::BindFramework(*lua);
        brimble::BindResourceManager(*lua);
        brimble::BindPanelManager(*lua);
        brimble::BindLuaBehaviour(*lua);
        lua->SetGlobal("resources", resources);
        lua->SetGlobal("panels", panels);
    }
    void TearDown() override {
        brimble::toolkit::Pointer::Reset();
        brimble::engine::Engine::Reset();
        lua.reset();
        brimble::AppFacade::ClearInstance();
        brimble::engine::Paths::SetDataRoot(m_oldData);
    }
    brimble::engine::Engine& engine() { return brimble::engine::Engine::Instance(); }
    void Frames(int n) { engine().StepFrames(n, 0.1f); }
    // Index of the first log line containing `part` at or after `from`; -1 when none.
    int LogIndex(const std::string& part, int from = 0) const {
        for (int i = from; i < static_cast<int>(log.lines.size()); ++i)
            if (log.lines[i].find(part) != std::string::npos) return i;
        return -1;
    }

    brimble::testing::TempDir data;
    brimble::testing::LogRecorder log;
    brimble::ResourceManager* resources = nullptr;
    brimble::PanelManager* panels = nullptr;
    std::unique_ptr<brimble::script::LuaState> lua;

private:
    std::string m_oldData;
};
