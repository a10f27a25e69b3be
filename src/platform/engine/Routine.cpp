/*
 * Records, for each wait, which coroutine to resume and under what condition in the RoutineEntry
 * the engine is currently running. Nested routines bypass that entry: parent and child pass
 * control straight to each other by returning handles, and a child's exception resurfaces in its
 * parent.
 */
#include "platform/engine/Routine.h"

#include <memory>

#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"

namespace brimble::engine {
namespace {

// On null the callers record nothing, so the coroutine simply stays suspended.
RoutineEntry* Current(const char* what) {
    RoutineEntry* entry = Engine::Instance().currentRoutine();
    if (!entry) {
        Log::Error(std::string("routine wait '") + what +
                   "' used outside a routine started with StartCoroutine; it will never resume");
    }
    return entry;
}

}  // namespace

// Without a continuation, the no-op handle gives control back to whoever resumed the routine.
std::coroutine_handle<> Routine::promise_type::FinalAwaiter::await_suspend(std::coroutine_handle<promise_type> h) noexcept {
    if (auto next = h.promise().continuation) return next;
    return std::noop_coroutine();
}

Routine& Routine::operator=(Routine&& other) noexcept {
    if (this != &other) {
        if (m_handle) m_handle.destroy();
        m_handle = other.m_handle;
        other.m_handle = {};
    }
    return *this;
}

Routine::~Routine() {
    if (m_handle) m_handle.destroy();
}

// The continuation must be set before the child runs, since FinalAwaiter reads it at the end.
// Returning the child's handle starts it.
std::coroutine_handle<> Routine::ChildAwaiter::await_suspend(std::coroutine_handle<> parent) noexcept {
    child.promise().continuation = parent;
    child.promise().entry = Engine::Instance().currentRoutine();
    return child;
}

void Routine::ChildAwaiter::await_resume() {
    if (child && child.promise().exception) std::rethrow_exception(child.promise().exception);
}

// The child's frame outlives its end until here, so await_resume can still read the stored
// exception.
Routine::ChildAwaiter::~ChildAwaiter() {
    if (child) child.destroy();
}

void NextFrame::await_suspend(std::coroutine_handle<> h) {
    if (auto* e = Current("NextFrame")) {
        e->leaf = h;
        e->wait = RoutineEntry::Wait::NextFrame;
        e->resumeFrame = Engine::Instance().frameCount + 1;
    }
}

void EndOfFrame::await_suspend(std::coroutine_handle<> h) {
    if (auto* e = Current("EndOfFrame")) {
        e->leaf = h;
        e->wait = RoutineEntry::Wait::EndOfFrame;
        // The current frame, unlike NextFrame: a wait begun in frame 10 is due in frame 10, not
        // 11.
        e->resumeFrame = Engine::Instance().frameCount;
    }
}

void Seconds::await_suspend(std::coroutine_handle<> h) {
    if (auto* e = Current("Seconds")) {
        e->leaf = h;
        e->wait = RoutineEntry::Wait::Seconds;
        // At time 2.0, Seconds{0.5f} is due at 2.5.
        e->resumeTime = Engine::Instance().time + seconds;
        // Never resume within the frame that started the wait.
        e->resumeFrame = Engine::Instance().frameCount + 1;
    }
}

// An empty function counts as true. Once true, the cell is freed and nulled, so asking again is
// harmless.
bool WaitUntil::await_ready() {
    if (!cell) return true;
    if (*cell && !(*cell)()) return false;
    delete cell;
    cell = nullptr;
    return true;
}

void WaitUntil::await_suspend(std::coroutine_handle<> h) {
    // Frees the cell on every path, including when no routine is running.
    std::unique_ptr<std::function<bool()>> owned(cell);
    cell = nullptr;
    if (auto* e = Current("WaitUntil")) {
        e->leaf = h;
        e->wait = RoutineEntry::Wait::Until;
        e->predicate = std::move(*owned);
    }
}

}  // namespace brimble::engine
