#pragma once
// Guarded: runs one callback of the engine (a component's notification, a task posted to the
// main thread, a hook) so that an exception escaping it is logged, with what was running, and
// the engine goes on with the next one. Nothing thrown by a callback reaches the frame loop.
#include <exception>
#include <string>

#include "platform/engine/Log.h"

namespace brimble::engine {

template <class F>
void Guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        Log::Exception(std::string(what) + ": " + e.what());
    } catch (...) {
        Log::Exception(std::string(what) + ": unknown exception");
    }
}

}  // namespace brimble::engine
