#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"

#include <gtest/gtest.h>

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
