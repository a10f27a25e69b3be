#pragma once
// Work handed to the main thread from other threads (network completions, progress).
// Post may be called from any thread; RunPending runs on the main thread at the start of
// each frame, in the order posted, so every callback into the host or the scripts happens
// on the main thread.
#include <chrono>
#include <functional>

namespace brimble::engine {

class MainThread {
public:
    static void Post(std::function<void()> task);
    // Runs every task posted before the call; tasks posted meanwhile wait for the next call.
    // Returns how many ran.
    static int RunPending();
    // Blocks the calling thread until a task is waiting or `limit` has passed; true when
    // a task is waiting. For loops that have nothing to do until other threads post work.
    static bool WaitForPosted(std::chrono::microseconds limit);
    // Drops every waiting task (used when the engine is reset between tests).
    static void Clear();
};

}  // namespace brimble::engine
