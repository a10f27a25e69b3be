#include "framework/ThreadManager.h"

#include <algorithm>
#include <atomic>

#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"

namespace brimble {
namespace {

// An exception leaving a thread's function would end the program, so it stops here.
void RunGuarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("ThreadManager: a background task failed: ") + e.what());
    } catch (...) {
        engine::Log::Error("ThreadManager: a background task failed");
    }
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads; RunAll still finishes on the caller
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that a worker between its check and its sleep cannot miss the
        // notification.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
    // Without threads, queued tasks run here.
    for (auto& task : m_queue) RunGuarded(task);
}

void WorkerPool::Work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;  // stopping, and everything queued has run
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs with the mutex released, so other workers can take tasks meanwhile.
        RunGuarded(task);
    }
}

void WorkerPool::Submit(std::function<void()> task) {
    // With no workers the task runs on the caller before Submit returns.
    if (m_threads.empty()) {
        RunGuarded(task);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::RunAll(std::vector<std::function<void()>> tasks) {
    if (tasks.empty()) return;
    // Shared ownership matters because a queued helper may start after RunAll has returned; it
    // then finds no index left and does nothing.
    struct Batch {
        std::vector<std::function<void()>> tasks;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t remaining = 0;
        void Drain() {
            // Each fetch_add claims a different index, so no task runs twice.
            for (std::size_t i = next.fetch_add(1); i < tasks.size(); i = next.fetch_add(1)) {
                RunGuarded(tasks[i]);
                std::lock_guard lock(mutex);
                if (--remaining == 0) finished.notify_all();
            }
        }
    };
    auto batch = std::make_shared<Batch>();
    batch->remaining = tasks.size();
    batch->tasks = std::move(tasks);
    // The caller takes one share: 5 tasks on 3 workers need 3 helpers, a single task needs none.
    const std::size_t helpers = std::min<std::size_t>(size(), batch->tasks.size() - 1);
    for (std::size_t i = 0; i < helpers; ++i) Submit([batch] { batch->Drain(); });
    batch->Drain();
    std::unique_lock lock(batch->mutex);
    batch->finished.wait(lock, [&] { return batch->remaining == 0; });
}

ThreadManager::ThreadManager() : m_alive(std::make_shared<bool>(true)) {
    unsigned threads =
        WorkerCount > 0 ? static_cast<unsigned>(WorkerCount) : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    m_pool = std::make_unique<WorkerPool>(threads);
}

ThreadManager::~ThreadManager() {
    // Expires the completions' weak pointers first; resetting the pool then still finishes queued
    // work.
    m_alive.reset();
    m_pool.reset();
}

void ThreadManager::Run(std::function<void()> work, std::function<void()> done) {
    std::weak_ptr<bool> alive = m_alive;
    m_pool->Submit([work = std::move(work), done = std::move(done), alive]() mutable {
        RunGuarded(work);
        // Reached even if `work` threw, so `done` does not signal success.
        if (!done) return;
        engine::MainThread::Post([done = std::move(done), alive] {
            if (alive.lock()) done();
        });
    });
}

void ThreadManager::RunAll(std::vector<std::function<void()>> tasks) { m_pool->RunAll(std::move(tasks)); }

}  // namespace brimble
