#pragma once
// The start the packer's tests share: the fixture game in dir/game, the test settings loaded,
// and the bundle builder the packer is given.
#include <gtest/gtest.h>

#include <string>

#include "Packer.h"
#include "ToolsTestSupport.h"
#include "platform/bundlewriter/BundleWriter.h"

namespace brimble::tooltest {

inline void BuildBundle(const std::string& dir, const std::string& out) { engine::WriteBundle(dir, out); }

class PackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FixtureGame::Write(source());
        settings = tools::LoadToolSettings(WriteTestSettings(dir / "settings.json").string());
    }
    // The game's source folder.
    fs::path source() const { return dir / "game"; }

    Scratch dir;
    tools::ToolSettings settings;
};

}  // namespace brimble::tooltest
