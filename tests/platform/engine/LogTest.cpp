#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace brimble::engine;

TEST(Log, ListenersSeeEveryLineWithTypeAndTrace) {
    Log::SetStderr(false);
    std::vector<std::tuple<std::string, std::string, LogType>> seen;
    int handle = Log::Subscribe([&](auto& m, auto& t, LogType type) { seen.emplace_back(m, t, type); });
    Log::Info("hello");
    Log::Exception("boom", "trace line");
    Log::Unsubscribe(handle);
    Log::Error("after");
    Log::SetStderr(true);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_tuple(std::string("hello"), std::string(), LogType::Info));
    EXPECT_EQ(seen[1], std::make_tuple(std::string("boom"), std::string("trace line"), LogType::Exception));
}

// A script error raised every frame prints once with its trace; the repeats are counted (a
// count line at most once a second), while listeners still see every one.
TEST(Log, RepeatedExceptionPrintsOnceAndListenersSeeEachRepeat) {
    const std::string path = ::testing::TempDir() + "log-repeat.txt";
    std::remove(path.c_str());
    Log::SetStderr(false);
    ASSERT_TRUE(Log::OpenFile(path));
    int seen = 0, printedByListener = 0;
    int handle = Log::Subscribe([&](auto&, auto&, LogType type) {
        if (type != LogType::Exception) return;
        ++seen;
        if (const auto* printed = Log::Printed(); printed && printed->printed) ++printedByListener;
    });
    for (int i = 0; i < 100; ++i) Log::Exception("Game.Update: Game.lua:3: boom", "stack traceback:\n\tGame.lua:3");
    Log::Exception("Game.Update: Game.lua:9: another", "stack traceback:\n\tGame.lua:9");
    Log::Info("info lines always print");
    Log::Info("info lines always print");
    Log::Unsubscribe(handle);
    Log::CloseFile();
    Log::SetStderr(true);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.str().find(needle); at != std::string::npos; at = text.str().find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Game.lua:3: boom"), 1u) << text.str();
    EXPECT_EQ(count("\tGame.lua:3"), 1u);
    EXPECT_EQ(count("Game.lua:9: another"), 1u);
    EXPECT_EQ(count("info lines always print"), 2u);
    EXPECT_EQ(seen, 101);
    EXPECT_EQ(printedByListener, 2);
}

TEST(MainThread, TasksPostedFromOtherThreadsRunInOrderOnRunPending) {
    MainThread::Clear();
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) MainThread::Post([&order, i] { order.push_back(i); });
    });
    worker.join();
    // A task posted while running waits for the next call.
    MainThread::Post([&] { MainThread::Post([&] { order.push_back(99); }); });
    EXPECT_EQ(MainThread::RunPending(), 4);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(MainThread::RunPending(), 1);
    EXPECT_EQ(order.back(), 99);
}
