#include "platform/engine/MainThread.h"

#include <mutex>
#include <vector>

namespace brimble::engine {
namespace {
std::mutex g_mutex;
std::vector<std::function<void()>> g_tasks;
}  // namespace

void MainThread::Post(std::function<void()> task) {
    std::lock_guard lock(g_mutex);
    g_tasks.push_back(std::move(task));
}

int MainThread::RunPending() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(g_mutex);
        tasks.swap(g_tasks);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
}

void MainThread::Clear() {
    std::lock_guard lock(g_mutex);
    g_tasks.clear();
}

}  // namespace brimble::engine
