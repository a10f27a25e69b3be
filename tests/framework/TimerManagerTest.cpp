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
    EXPECT_EQ(every, 4);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_TRUE(removing->Released());
    EXPECT_EQ(timers->Count(), 1);
    EXPECT_FALSE(timers->RemoveTimer(12345));
    Engine::Reset();
}
