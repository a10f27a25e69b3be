#pragma once
// The worker-thread manager ("ThreadManager"): a small bounded pool of worker threads for the
// host's background work (digest checks, large file writes), with completions delivered on
// the main thread.
//
// WorkerPool promises:
// - A fixed number of threads, made when the pool is made; tasks queue in order and each runs
//   once on one of them.
// - RunAll runs a batch of tasks and returns when every one has run; the calling thread takes
//   part, so a batch finishes even when every worker is busy (or there are none).
// - The destructor runs every task already queued, then joins the threads: work handed to the
//   pool is never dropped half-way (a task that writes a temporary file always finishes).
// - A task that throws is caught and logged; the worker goes on.
// ThreadManager::Run hands `done` to the main thread (at the start of a frame, in the order the
// work finished); `done` is not called once the manager is gone.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/Base.h"

namespace brimble {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Submit(std::function<void()> task);
    void RunAll(std::vector<std::function<void()>> tasks);
    // Threads actually running (fewer than asked when the system had none to give).
    unsigned size() const { return static_cast<unsigned>(m_threads.size()); }

private:
    void Work();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

class ThreadManager : public Manager {
public:
    // Worker threads: 0 picks one per core, at most 4. Read when the manager is created.
    static inline int WorkerCount = 0;

    ThreadManager();
    ~ThreadManager() override;

    // Runs `work` on a worker, then `done` (if any) on the main thread.
    void Run(std::function<void()> work, std::function<void()> done = {});
    // Runs the batch on the workers and the calling thread; returns when all have run.
    void RunAll(std::vector<std::function<void()>> tasks);
    WorkerPool& pool() { return *m_pool; }

private:
    std::shared_ptr<bool> m_alive;
    std::unique_ptr<WorkerPool> m_pool;
};

}  // namespace brimble
