#include "platform/engine/MainThread.h"

#include "platform/engine/Guarded.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace brimble::engine {
namespace {
std::mutex g_mutex;
std::vector<std::function<void()>> g_tasks;
// Whether anything may be waiting: frames that have nothing to run take no lock, so the
// main thread does not compete with the network thread's posts.
std::atomic<bool> g_pending{false};
std::condition_variable g_posted;
}  // namespace

void MainThread::Post(std::function<void()> task) {
    std::lock_guard lock(g_mutex);
    g_tasks.push_back(std::move(task));
    g_pending.store(true, std::memory_order_release);
    g_posted.notify_all();
}

bool MainThread::WaitForPosted(std::chrono::microseconds limit) {
    std::unique_lock lock(g_mutex);
    return g_posted.wait_for(lock, limit, [] { return !g_tasks.empty(); });
}

int MainThread::RunPending() {
    if (!g_pending.load(std::memory_order_acquire)) return 0;
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(g_mutex);
        tasks.swap(g_tasks);
        g_pending.store(false, std::memory_order_relaxed);
    }
    // A task that throws is logged; the tasks after it still run.
    for (auto& task : tasks) Guarded("main-thread task", task);
    return static_cast<int>(tasks.size());
}

void MainThread::Clear() {
    std::lock_guard lock(g_mutex);
    g_tasks.clear();
    g_pending.store(false, std::memory_order_relaxed);
}

}  // namespace brimble::engine
