#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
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

// Worker threads, the network thread and the main thread log at once: each listener call sees
// the printed form of its own line, never a neighbour's (the form is shared between lines).
TEST(Log, LinesFromManyThreadsEachSeeTheirOwnPrintedForm) {
    Log::SetStderr(false);
    std::atomic<int> seen{0}, mismatched{0};
    int handle = Log::Subscribe([&](const std::string& message, const std::string&, LogType) {
        const Log::PrintedLine* printed = Log::Printed();
        if (!printed || printed->message != message) ++mismatched;
        ++seen;
    });
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Log::Warning("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    Log::Unsubscribe(handle);
    Log::SetStderr(true);
    EXPECT_EQ(seen.load(), kThreads * kLines);
    EXPECT_EQ(mismatched.load(), 0);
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

// The one rule on a stepped clock: the count line comes with the first repeat a second after
// the last printed line, carries the repeats since then, and has no trace; EndRepeats (a
// script state closing) prints the counts still pending and starts afresh, so the next error
// prints in full again.
TEST(Log, RepeatCountsPrintOnceASecondAndEndRepeatsPrintsWhatIsPending) {
    const std::string path = ::testing::TempDir() + "log-repeat-clock.txt";
    std::remove(path.c_str());
    auto now = std::chrono::steady_clock::now();
    Log::SetRepeatClock([&now] { return now; });
    Log::SetStderr(false);
    ASSERT_TRUE(Log::OpenFile(path));
    const std::string a = "Game.Update: Game.lua:5: clocked", trace = "stack traceback:\n\tGame.lua:5";
    auto lines = [&] {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            const bool stamped = line.size() > 25 && line[4] == '-' && line[10] == 'T' && line[24] == ' ';
            out.push_back(stamped ? line.substr(25) : line);  // without the time stamp
        }
        return out;
    };
    for (int i = 0; i < 50; ++i) Log::Exception(a, trace);
    now += std::chrono::milliseconds(999);
    Log::Exception(a, trace);  // still within the second: counted
    EXPECT_EQ(lines(), (std::vector<std::string>{"[Exception] " + a, "stack traceback:", "\tGame.lua:5"}));
    now += std::chrono::milliseconds(2);
    Log::Exception(a, trace);
    Log::Exception(a, trace);
    Log::Exception(a, "stack traceback:\n\tOther.lua:1");  // another trace: another error
    Log::EndRepeats();
    Log::Exception(a, trace);
    Log::CloseFile();
    Log::SetStderr(true);
    Log::SetRepeatClock(nullptr);
    const std::vector<std::string> expected = {
        "[Exception] " + a, "stack traceback:", "\tGame.lua:5",  "[Exception] " + a + " (the same error 51 more times)",
        "[Exception] " + a, "stack traceback:", "\tOther.lua:1", "[Exception] " + a + " (the same error 1 more time)",
        "[Exception] " + a, "stack traceback:", "\tGame.lua:5",
    };
    EXPECT_EQ(lines(), expected);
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
