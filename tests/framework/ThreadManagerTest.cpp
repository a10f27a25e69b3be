/*
 * Checks the worker pool on its own and then the manager that puts one on a game object. The
 * pool's RunAll has to finish a batch even when its workers are occupied. The manager's Run takes
 * a work function for a worker thread and a completion that is called on the main thread while
 * frames are stepped, so the tests compare thread ids and step the engine to receive results.
 */
#include "framework/ThreadManager.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "../platform/http/StepUntil.h"

using namespace brimble;
using engine::Engine;
using engine::GameObject;

namespace {

class ThreadManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Engine::Reset(); }
    void TearDown() override {
        Engine::Reset();
        // A static read when a manager is created, so it is put back for the tests that follow.
        ThreadManager::WorkerCount = 0;
        engine::Log::SetStderr(true);
    }
};

}  // namespace

TEST_F(ThreadManagerTest, RunAllFinishesEveryTaskOnWorkersAndTheCaller) {
    // With no workers, the caller has to run the whole batch itself.
    for (unsigned workers : {0u, 1u, 3u}) {
        SCOPED_TRACE(workers);
        WorkerPool pool(workers);
        // Keep the workers busy: the batch must still finish, on the caller if need be.
        std::atomic<bool> release{false};
        for (unsigned i = 0; i < workers; ++i)
            pool.Submit([&] {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        std::atomic<int> ran{0};
        // Fifty copies of one counting task, of which one is replaced by a throwing task, leave 49
        // to count.
        std::vector<std::function<void()>> batch(50, [&] { ++ran; });
        batch[7] = [] { throw std::runtime_error("one task fails"); };  // logged, the rest still run
        engine::Log::SetStderr(false);
        pool.RunAll(std::move(batch));
        EXPECT_EQ(ran.load(), 49);
        // Set only after the count is checked, so RunAll has to return while the submitted tasks
        // still wait.
        release = true;
    }
}

TEST_F(ThreadManagerTest, CompletionsRunOnTheMainThreadAndNotAfterTheManagerIsGone) {
    ThreadManager::WorkerCount = 2;
    auto* object = GameObject::Create("GameManager");
    auto* threads = object->AddComponent<ThreadManager>();
    EXPECT_EQ(threads->pool().size(), 2u);
    const auto main = std::this_thread::get_id();
    std::set<std::thread::id> workIds;
    // Guards workIds, which two workers may insert into at once. The completions need no lock
    // because they share the main thread with the test.
    std::mutex mutex;
    std::vector<int> done;
    bool doneOnMain = true;
    for (int i = 0; i < 4; ++i)
        threads->Run(
            [&] {
                std::lock_guard lock(mutex);
                workIds.insert(std::this_thread::get_id());
            },
            [&, i] {
                doneOnMain = doneOnMain && std::this_thread::get_id() == main;
                done.push_back(i);
            });
    brimble::testing::StepUntil([&] { return done.size() == 4; }, std::chrono::seconds(30), 0.016f);
    EXPECT_EQ(done.size(), 4u);
    EXPECT_TRUE(doneOnMain);
    EXPECT_EQ(workIds.count(main), 0u);

    // Work still queued when the manager goes is finished; its completion is not called.
    std::atomic<bool> finished{false};
    bool late = false;
    threads->Run(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        },
        [&] { late = true; });
    // The work may still be queued or asleep here. Nothing below waits for it explicitly, so
    // finished can only be relied on if removing the manager lets it complete.
    GameObject::DestroyImmediate(object);
    Engine::Instance().StepFrames(3, 0.016f);  // memory freed, posted work runs
    EXPECT_TRUE(finished);
    EXPECT_FALSE(late);
}
