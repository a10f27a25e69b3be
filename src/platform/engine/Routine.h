#pragma once
// Routines: C++20 coroutines owned by a component and resumed by the engine's frame loop.
//
//   Routine Blink(Label* label) {
//       for (;;) { label->Toggle(); co_await Seconds{0.5f}; }
//   }
//   component->StartCoroutine(Blink(label));
//
// A routine runs at once, up to its first wait, when it is started. The waits:
//   co_await NextFrame{}     resumes in the next frame's routine step (after Update);
//   co_await EndOfFrame{}    resumes after LateUpdate of the current frame;
//   co_await Seconds{s}      resumes in the first routine step at which s seconds of scaled
//                            time have passed;
//   co_await WaitUntil{pred} resumes in the first routine step at which pred() is true
//                            (checked at once first, so a true predicate does not wait);
//   co_await OtherRoutine()  runs the other routine inside this one and resumes when it ends.
// Asynchronous operations that complete on the main thread (network completions are
// delivered at the start of each frame) are awaited with WaitUntil, so the routine resumes
// in the same frame as the completion.
// g++ 12 may destroy a temporary created inside a co_await operand twice. Keep operands free
// of temporaries with destructors: name the awaiter first (WaitUntil done{[req] {...}};
// co_await done;) or let its lambda capture only pointers and references. Awaiters returned
// from functions are safe (WaitUntil itself is trivially destructible).
// A routine that its owner stops (deactivation, destruction, StopCoroutine) is never resumed
// again; its frame is destroyed outside of any resumption. An exception escaping a routine is
// logged as an exception and ends that routine.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>

namespace brimble::engine {

struct RoutineEntry;

class Routine {
public:
    struct promise_type {
        std::coroutine_handle<> continuation;
        RoutineEntry* entry = nullptr;
        std::exception_ptr exception;

        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : m_handle(h) {}
    Routine(Routine&& other) noexcept : m_handle(other.m_handle) { other.m_handle = {}; }
    Routine& operator=(Routine&& other) noexcept;
    ~Routine();

    Handle Release() {
        Handle h = m_handle;
        m_handle = {};
        return h;
    }
    bool Valid() const { return static_cast<bool>(m_handle); }

    // Awaiting a routine runs it as a child of the awaiting one.
    struct ChildAwaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept;
        void await_resume();
        ~ChildAwaiter();
    };
    ChildAwaiter operator co_await() && { return ChildAwaiter{Release()}; }

private:
    Handle m_handle;
};

// Identifies a started routine; stays valid (and harmless) after the routine has ended.
struct RoutineHandle {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}
};

struct EndOfFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}
};

struct Seconds {
    float seconds = 0;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}
};

// Holds its predicate in a heap cell and has a trivial destructor on purpose: g++ 12 may
// destroy a temporary awaiter of a co_await expression twice, which must be harmless. The
// cell goes to the routine when it suspends, or is freed at once when the predicate is
// already true.
struct WaitUntil {
    template <class F>
    WaitUntil(F&& predicate)  // NOLINT: implicit, so that WaitUntil{lambda} reads naturally
        : cell(new std::function<bool()>(std::forward<F>(predicate))) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}
    std::function<bool()>* cell;
};

}  // namespace brimble::engine
