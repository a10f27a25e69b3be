#include "../platform/engine/TestFiles.h"
#include "FixedNow.h"
#include "diag/DiagLua.h"
#include "diag/LogTracker.h"
#include "platform/engine/Device.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/script/LuaError.h"
#include "platform/script/LuaState.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace brimble;
using engine::Engine;
using engine::GameObject;
using engine::Log;
using engine::LogType;
namespace fs = std::filesystem;

namespace {

using brimble::testing::kNow;
// kNow as the tracker writes it, month before day. It matches only while TZ is UTC, which SetUp
// arranges.
const std::string kStamp = "03/07/2026 14:05:09";
// Built from the two names SetUp gives to Device, so a change there must be repeated here.
const std::string kHeader = "device name: Pixel Test; device model: Model X\n";

using brimble::testing::ReadFile;

// Replaces the file with exactly n bytes, so a test can put it right at a size limit.
void WriteBytes(const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }

class LogTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The process id keeps test processes that run side by side out of each other's folder;
        // remove_all clears what an aborted run may have left.
        root = fs::temp_directory_path() / ("brimble-logtracker-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        engine::Paths::SetDataRoot(root.string());
        engine::Device::SetName("Pixel Test");
        engine::Device::SetModel("Model X");
        LogTracker::EnableTracker = true;
        LogTracker::MaxSize = 5120;
        LogTracker::SetTimeSource([] { return kNow; });
        Log::SetStderr(false);
        tracker = GameObject::Create("HostServices")->AddComponent<LogTracker>();
        Engine::Instance().StepFrames(1, 0.016f);  // Start subscribes
    }
    void TearDown() override {
        Engine::Reset();
        Log::SetStderr(true);
        // An empty function takes the fixed clock out again.
        LogTracker::SetTimeSource({});
        LogTracker::EnableTracker = true;
        LogTracker::MaxSize = 5120;
        engine::Device::Reset();
        fs::remove_all(root);
    }
    fs::path LogFile() const { return root / "error.log"; }
    // One record: stamp line, then message and trace with nothing between them, then a newline.
    // Record("bad thing", "at frame 1\n") therefore ends in "bad thingat frame 1" and two
    // newlines.
    static std::string Record(const std::string& message, const std::string& trace = "") {
        return kStamp + "\n" + message + trace + "\n";
    }

    fs::path root;
    LogTracker* tracker = nullptr;
};

}  // namespace

TEST_F(LogTrackerTest, OnlyErrorsAssertionsAndExceptionsAreRecordedAfterOneHeader) {
    Log::Warning("a warning");
    Log::Info("a plain line");
    EXPECT_FALSE(fs::exists(LogFile()));

    Log::Error("first error");
    EXPECT_EQ(ReadFile(LogFile()), kHeader + Record("first error"));
    Log::Assert("assertion failed");
    Log::Exception("bad thing", "at frame 1\n");
    Log::Warning("another warning");
    EXPECT_EQ(ReadFile(LogFile()),
              kHeader + Record("first error") + Record("assertion failed") + Record("bad thing", "at frame 1\n"));
    EXPECT_EQ(LogTracker::GetErrorInfo(), ReadFile(LogFile()));
}

// The size found before the write decides. With 5119 bytes and a limit of 5120 the 25-byte record
// is appended, so the file may end up over the limit, here at 5144. A replaced file gets no
// header, because it was not empty when the message came.
TEST_F(LogTrackerTest, SizeLimitDecidesBetweenAppendAndStartingAfresh) {
    struct Case {
        const char* name;
        std::size_t before;
        int maxSize;
        bool appended;
    } cases[] = {
        {"one byte below the limit: appended", 5119, 5120, true},
        {"at the limit: replaced, no header", 5120, 5120, false},
        {"over the limit: replaced, no header", 9000, 5120, false},
        {"a limit of 0 replaces every time", 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogTracker::MaxSize = c.maxSize;
        WriteBytes(LogFile(), c.before);
        Log::Error("next");
        const std::string expected = c.appended ? std::string(c.before, 'x') + Record("next") : Record("next");
        EXPECT_EQ(ReadFile(LogFile()), expected);
    }
    // A record larger than the limit is written whole, with the header on an empty file.
    LogTracker::MaxSize = 10;
    // After Clean the size is 0, which is below 10, so the header is written and the 321-byte
    // record follows uncut.
    LogTracker::Clean();
    const std::string big(300, 'e');
    Log::Error(big);
    EXPECT_EQ(ReadFile(LogFile()), kHeader + Record(big));
}

TEST_F(LogTrackerTest, DisabledOrDestroyedTrackerLeavesTheFileAsItIs) {
    std::ofstream(LogFile(), std::ios::binary) << "kept";
    LogTracker::EnableTracker = false;
    Log::Error("not recorded");
    EXPECT_EQ(ReadFile(LogFile()), "kept");
    // Switched on again, so that only the destroyed component can explain why the next message is
    // not recorded.
    LogTracker::EnableTracker = true;
    GameObject::DestroyImmediate(tracker->gameObject());
    Log::Exception("after destruction");
    EXPECT_EQ(ReadFile(LogFile()), "kept");
}

// Worker threads record errors while the main thread runs frames and the scripts change the
// limit: every record is written whole, and a tracker switched off on the main thread stops
// recording the other threads' errors from the next frame on.
TEST_F(LogTrackerTest, RecordsFromOtherThreadsFollowTheMainThreadsSettings) {
    constexpr int kThreads = 3, kErrors = 200;
    LogTracker::MaxSize = 1 << 30;  // every record appended
    Engine::Instance().StepFrames(1, 0.016f);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kErrors; ++i) Log::Error("thread " + std::to_string(t) + " error " + std::to_string(i));
        });
    std::thread joiner([&] {
        for (auto& thread : threads) thread.join();
        done = true;
    });
    for (int frame = 0; !done; ++frame) {
        LogTracker::MaxSize = frame % 2 ? 1 << 30 : (1 << 30) - 1;
        Engine::Instance().StepFrames(1, 0.016f);
    }
    joiner.join();
    const std::string text = ReadFile(LogFile());
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kErrors; ++i) {
            const std::string record = Record("thread " + std::to_string(t) + " error " + std::to_string(i));
            ASSERT_NE(text.find(record), std::string::npos) << record;
        }

    LogTracker::EnableTracker = false;
    Engine::Instance().StepFrames(1, 0.016f);
    std::thread([] { Log::Error("after the tracker was switched off"); }).join();
    EXPECT_EQ(ReadFile(LogFile()).find("switched off"), std::string::npos);
}

TEST_F(LogTrackerTest, QueriesAndClean) {
    EXPECT_FALSE(LogTracker::HasErrorInfo());
    EXPECT_FALSE(LogTracker::CheckSize());
    EXPECT_EQ(LogTracker::GetCurrentSize(), 0);
    EXPECT_EQ(LogTracker::GetErrorInfo(), "");

    std::ofstream(LogFile(), std::ios::binary).flush();  // exists, empty
    EXPECT_FALSE(LogTracker::HasErrorInfo());
    EXPECT_FALSE(LogTracker::CheckSize());  // 0 < 5120
    Log::Error("e");                        // an empty file gets the header too
    EXPECT_EQ(ReadFile(LogFile()), kHeader + Record("e"));
    EXPECT_TRUE(LogTracker::HasErrorInfo());
    EXPECT_EQ(LogTracker::GetCurrentSize(), static_cast<std::int64_t>((kHeader + Record("e")).size()));

    WriteBytes(LogFile(), 5120);
    EXPECT_TRUE(LogTracker::CheckSize());
    WriteBytes(LogFile(), 5119);
    EXPECT_FALSE(LogTracker::CheckSize());

    LogTracker::Clean();
    LogTracker::Clean();  // nothing there: no error
    EXPECT_EQ(LogTracker::GetCurrentSize(), 0);
    EXPECT_EQ(LogTracker::GetErrorInfo(), "");
}

TEST_F(LogTrackerTest, AFailedWriteIsSilent) {
    // The tracker must not create missing parent folders, and the failure must not reach the code
    // that logged.
    engine::Paths::SetDataRoot((root / "no" / "such" / "folder").string());
    EXPECT_NO_THROW(Log::Error("lost"));
    EXPECT_FALSE(fs::exists(root / "no"));
    // A folder where the file should be: reading it is an error the script sees.
    engine::Paths::SetDataRoot(root.string());
    fs::create_directories(LogFile());
    EXPECT_NO_THROW(Log::Error("lost too"));
    EXPECT_THROW(LogTracker::GetErrorInfo(), std::exception);
}

TEST_F(LogTrackerTest, AScriptErrorInAFrameIsRecordedWithItsTraceback) {
    script::LuaState lua(script::LuaState::Options{});
    BindDiag(lua);
    lua.DoString(R"(
        local function explode() error("the scripts broke") end
        UpdateBeat:Add(function() explode() end)
    )",
                 "@Game/Broken.lua");
    // The script's error does not leave this call; it arrives in the engine log and from there in
    // the file.
    lua.FireUpdateBeat(0.016, 0.016);
    const std::string text = ReadFile(LogFile());
    ASSERT_EQ(text.rfind(kHeader + kStamp + "\nGame/Broken.lua:2: the scripts broke", 0), 0u) << text;
    // No newline separates message and traceback, the same joining that Record shows.
    EXPECT_NE(text.find("the scripts brokestack traceback:\n\t"), std::string::npos) << text;
    EXPECT_NE(text.find("in function 'explode'"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');

    // The scripts read and clear it under the names they know.
    lua.DoString(R"(
        assert(LogTracker.HasErrorInfo() == true)
        assert(LogTracker.GetErrorInfo():find("the scripts broke", 1, true))
        assert(LogTracker.MaxSize == 5120 and LogTracker.EnableTracker == true)
        assert(LogTracker.CheckSize() == false)
        LogTracker.Clean()
        assert(LogTracker.GetCurrentSize() == 0 and LogTracker.GetErrorInfo() == "")
        LogTracker.MaxSize = 64
        LogTracker.EnableTracker = false
    )");
    EXPECT_EQ(LogTracker::MaxSize, 64);
    EXPECT_FALSE(LogTracker::EnableTracker);
    // SaveLog is not offered to scripts, so the call raises a Lua error.
    EXPECT_THROW(lua.DoString("LogTracker.SaveLog('x')"), script::LuaError);
}
