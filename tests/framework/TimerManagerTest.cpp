/*
 * Checks the timer manager by stepping engine frames of a fixed length, so the number of firings
 * follows from the number of frames and not from the clock. Callbacks are native functions that
 * count their calls, and some of them remove timers or destroy the manager while it is going
 * through its list.
 */
#include "framework/TimerManager.h"
#include "platform/engine/Engine.h"

#include <gtest/gtest.h>

using namespace brimble;
using engine::Engine;
using engine::GameObject;

TEST(TimerManagerTest, RepeatingOneShotAndRemovalFromInsideACallback) {
    Engine::Reset();
    auto* timers = GameObject::Create("GameManager")->AddComponent<TimerManager>();
    int every = 0, once = 0, selfRemoving = 0;
    // Captured by reference, because AddTimer returns the id only after the callback is built; it
    // is set before any frame runs.
    int id = 0;
    timers->AddTimer(0.5f, std::make_shared<NativeScriptFunction>([&](const ScriptArgs&) { ++every; }));
    timers->AddTimer(0.25f, std::make_shared<NativeScriptFunction>([&](const ScriptArgs&) { ++once; }), false);
    auto removing = std::make_shared<NativeScriptFunction>([&](const ScriptArgs& args) {
        ++selfRemoving;
        EXPECT_EQ(std::get<int64_t>(args.at(0)), id);
        timers->RemoveTimer(id);
    });
    id = timers->AddTimer(0.1f, removing);
    Engine::Instance().StepFrames(20, 0.1f);  // two seconds
    // Two seconds at an interval of 0.5 s make four firings.
    EXPECT_EQ(every, 4);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(selfRemoving, 1);
    // Removing the timer releases its callback, even though the test still holds a pointer to it.
    EXPECT_TRUE(removing->Released());
    // Only the 0.5 s timer is left; the one-shot went after firing and the third removed itself.
    EXPECT_EQ(timers->Count(), 1);
    EXPECT_FALSE(timers->RemoveTimer(12345));
    Engine::Reset();
}

// A callback that ends every timer, directly or by destroying the manager's object, leaves
// the rest of the pass with nothing to fire.
TEST(TimerManagerTest, CallbackThatEndsAllTimersStopsThePass) {
    struct Case {
        const char* name;
        bool destroyHost;
    };
    for (const Case& c : {Case{"RemoveAll", false}, Case{"DestroyImmediate of the host", true}}) {
        SCOPED_TRACE(c.name);
        Engine::Reset();
        auto* host = GameObject::Create("GameManager");
        auto* timers = host->AddComponent<TimerManager>();
        int first = 0, later = 0;
        // All four timers have the same interval and so fall due in the same pass. This one is
        // added first, and ends the other three before their turn.
        timers->AddTimer(0.1f, std::make_shared<NativeScriptFunction>([&, c](const ScriptArgs&) {
                             ++first;
                             if (c.destroyHost)
                                 GameObject::DestroyImmediate(host);
                             else
                                 timers->RemoveAll();
                         }));
        for (int i = 0; i < 3; ++i)
            timers->AddTimer(0.1f, std::make_shared<NativeScriptFunction>([&](const ScriptArgs&) { ++later; }));
        Engine::Instance().StepFrames(3, 0.1f);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(later, 0);
        // Destroying the host destroys the manager with it, so timers may be used only in the
        // other case.
        if (!c.destroyHost) {
            EXPECT_EQ(timers->Count(), 0);
        }
        Engine::Reset();
    }
}
