/*
 * Resets the shared engine and pointer before and after each test and collects log messages in
 * logLines.
 */
#pragma once
// A fresh engine, no press, a quiet log whose lines the test can read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/toolkit/Pointer.h"

class ToolkitTest : public ::testing::Test {
protected:
    // A fixture that overrides this must call it first, or its test starts with leftover state.
    void SetUp() override {
        brimble::engine::Engine::Reset();
        brimble::toolkit::Pointer::Reset();
        brimble::engine::Log::SetStderr(false);
        m_log = brimble::engine::Log::Subscribe(
            [this](const std::string& message, const std::string&, brimble::engine::LogType type) {
                // Entries read "type: message", so a search can match either part.
                logLines.push_back(std::string(brimble::engine::LogTypeName(type)) + ": " + message);
            });
    }
    void TearDown() override {
        // The subscribed lambda holds this, so it must go before the fixture does.
        brimble::engine::Log::Unsubscribe(m_log);
        brimble::engine::Log::SetStderr(true);
        brimble::toolkit::Pointer::Reset();
        brimble::engine::Engine::Reset();
    }
    brimble::engine::Engine& engine() { return brimble::engine::Engine::Instance(); }

    std::vector<std::string> logLines;

private:
    int m_log = 0;
};
