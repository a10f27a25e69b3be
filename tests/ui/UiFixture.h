#pragma once
// A fresh engine on a manual clock, a quiet log whose lines the test can read, and atlases
// made in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Assets.h"
#include "platform/engine/ColorSpace.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        brimble::engine::Engine::Reset();
        brimble::engine::Log::SetStderr(false);
        m_log = brimble::engine::Log::Subscribe(
            [this](const std::string& message, const std::string&, brimble::engine::LogType type) {
                logLines.push_back(std::string(brimble::engine::LogTypeName(type)) + ": " + message);
            });
    }
    void TearDown() override {
        brimble::engine::RenderSettings::colorSpace = brimble::engine::ColorSpace::Gamma;
        brimble::engine::Log::Unsubscribe(m_log);
        brimble::engine::Log::SetStderr(true);
        brimble::engine::Engine::Reset();
    }
    brimble::engine::Engine& engine() { return brimble::engine::Engine::Instance(); }

    // An atlas of one sprite "s": a texture of tw x th, the sprite's rectangle and borders
    // (left, bottom, right, top).
    static std::shared_ptr<brimble::engine::SpriteSheet> Atlas(int tw, int th, brimble::engine::Rect rect,
                                                               brimble::engine::Vector4 border = {}) {
        auto tex = std::make_shared<brimble::engine::Texture>("atlas", tw, th);
        auto sprite =
            std::make_shared<brimble::engine::Sprite>("s", tex, rect, brimble::engine::Vector2{0.5f, 0.5f}, border);
        return std::make_shared<brimble::engine::SpriteSheet>("atlas", tex,
                                                              std::vector<std::shared_ptr<brimble::engine::Sprite>>{sprite});
    }

    std::vector<std::string> logLines;

private:
    int m_log = 0;
};
