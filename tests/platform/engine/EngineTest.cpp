/*
 * Drives the engine frame by frame and checks when and in what order it calls lifecycle methods,
 * routines, delayed calls, hooks and posted work. Game time moves by the step given to StepFrames,
 * so the tests can state exact frame numbers without waiting. Recorder components write to one
 * global list, which the fixture clears after resetting the engine. Several tests destroy or
 * remove something while the engine is in the middle of calling it, because that is where a
 * skipped entry or a use of freed memory would show.
 */
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Time.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace brimble::engine;

namespace {

// Shared by all recorders, so the order between components is kept as well; a list in each
// component would show only its own events.
std::vector<std::string> g_events;

class Recorder : public Component {
public:
    explicit Recorder(std::string name) : tag(std::move(name)) {}
    std::string tag;
    // Off by default, as Update and LateUpdate come every frame and would bury the few lifecycle
    // events most tests compare.
    bool updateEvents = false;

protected:
    void Awake() override { g_events.push_back(tag + ".Awake"); }
    void OnEnable() override { g_events.push_back(tag + ".OnEnable"); }
    void Start() override { g_events.push_back(tag + ".Start"); }
    void Update() override {
        if (updateEvents) g_events.push_back(tag + ".Update");
    }
    void LateUpdate() override {
        if (updateEvents) g_events.push_back(tag + ".LateUpdate");
    }
    void OnDisable() override { g_events.push_back(tag + ".OnDisable"); }
    void OnDestroy() override { g_events.push_back(tag + ".OnDestroy"); }
    void OnApplicationQuit() override { g_events.push_back(tag + ".Quit"); }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        // Cleared after the reset, since a recorder destroyed by the reset would add OnDisable and
        // OnDestroy events to the list.
        g_events.clear();
    }
    void TearDown() override { Engine::Reset(); }
    Engine& engine() { return Engine::Instance(); }
};

using Events = std::vector<std::string>;

}  // namespace

TEST_F(EngineTest, LifecycleOrderOnActiveObject) {
    auto* go = GameObject::Create("a");
    auto* r = go->AddComponent<Recorder>("r");
    r->updateEvents = true;
    // Awake and OnEnable have run by the time AddComponent returns, while Start waits for the
    // first frame. It comes once: the second frame adds just Update and LateUpdate.
    EXPECT_EQ(g_events, (Events{"r.Awake", "r.OnEnable"}));
    engine().StepFrames(2, 0.1f);
    EXPECT_EQ(g_events,
              (Events{"r.Awake", "r.OnEnable", "r.Start", "r.Update", "r.LateUpdate", "r.Update", "r.LateUpdate"}));
    g_events.clear();
    GameObject::DestroyImmediate(go);
    EXPECT_EQ(g_events, (Events{"r.OnDisable", "r.OnDestroy"}));
    EXPECT_EQ(GameObject::Find("a"), nullptr);
}

TEST_F(EngineTest, InactiveObjectAwakesOnFirstActivationOnly) {
    auto* host = GameObject::Create("host");
    host->SetActive(false);
    host->AddComponent<Recorder>("m");
    auto* child = GameObject::Create("child", host);
    child->AddComponent<Recorder>("c");
    // The child's own flag is on, but an inactive parent is enough to keep its component asleep.
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(GameObject::Find("host"), nullptr);  // Find sees active objects only
    host->SetActive(true);
    EXPECT_EQ(g_events, (Events{"m.Awake", "m.OnEnable", "c.Awake", "c.OnEnable"}));
    g_events.clear();
    host->SetActive(false);
    host->SetActive(true);
    // No second Awake. The host's component comes before the child's both when switching off and
    // when switching on, unlike destruction, where children go first.
    EXPECT_EQ(g_events, (Events{"m.OnDisable", "c.OnDisable", "m.OnEnable", "c.OnEnable"}));
    EXPECT_EQ(GameObject::Find("child"), child);
}

TEST_F(EngineTest, DestroyOrderChildrenFirstThenComponentsInReverse) {
    auto* go = GameObject::Create("host");
    go->AddComponent<Recorder>("first");
    go->AddComponent<Recorder>("second");
    GameObject::Create("kid", go)->AddComponent<Recorder>("kid");
    // Lets Start run now; otherwise it would fall into the frame that destroys the objects and mix
    // with the events compared below.
    engine().StepFrames(1, 0.016f);
    g_events.clear();
    GameObject::Destroy(go);
    EXPECT_TRUE(g_events.empty());  // deferred to the end of the frame
    engine().StepFrames(1, 0.016f);
    // OnDisable and OnDestroy come as a pair for each component, so "second" is completely
    // finished while "first" is still enabled.
    EXPECT_EQ(g_events, (Events{"kid.OnDisable", "kid.OnDestroy", "second.OnDisable", "second.OnDestroy", "first.OnDisable",
                                "first.OnDestroy"}));
}

TEST_F(EngineTest, WeakRefReadsNullAfterDestroyAndComponentMayDestroyItsOwnObject) {
    class SelfDestroyer : public Component {
    public:
        void Update() override {
            GameObject::DestroyImmediate(gameObject());
            ++updates;  // memory is still valid until the end of the frame
        }
        int updates = 0;
    };
    auto* go = GameObject::Create("x");
    WeakRef<SelfDestroyer> ref(go->AddComponent<SelfDestroyer>());
    ASSERT_TRUE(ref);
    // Two frames, so that one runs after the memory has been released. A leftover entry in the
    // engine's list of components to update would be called there.
    engine().StepFrames(2, 0.016f);
    EXPECT_FALSE(ref);
    EXPECT_EQ(ref.Get(), nullptr);
}

namespace {
// Log entries carry the frame number, so a wait that ends a frame early or late changes the text.
class RoutineOwner : public Component {
public:
    std::vector<std::string> log;
    Routine Waits() {
        log.push_back("start@" + std::to_string(Time::frameCount()));
        co_await NextFrame{};
        log.push_back("next@" + std::to_string(Time::frameCount()));
        co_await EndOfFrame{};
        log.push_back("eof@" + std::to_string(Time::frameCount()));
        co_await Seconds{1.0f};
        log.push_back("1s@" + std::to_string(Time::frameCount()));
        // Awaiting another routine runs it at once up to its first wait, and this one goes on in
        // the very frame the child ends: child@5, child-next@6, after-child@6.
        co_await Child();
        log.push_back("after-child@" + std::to_string(Time::frameCount()));
    }
    Routine Child() {
        log.push_back("child@" + std::to_string(Time::frameCount()));
        co_await NextFrame{};
        log.push_back("child-next@" + std::to_string(Time::frameCount()));
    }
    // Counts once when started and once in each later frame. The counter lies outside the
    // component, so it can be read after the owner is destroyed.
    Routine Forever(int* counter) {
        for (;;) {
            ++*counter;
            co_await NextFrame{};
        }
    }
    // Waits a frame before throwing, so the exception arises while the engine resumes the routine
    // and not inside StartCoroutine.
    Routine Throws() {
        co_await NextFrame{};
        throw std::runtime_error("bad thing");
    }
};
}  // namespace

TEST_F(EngineTest, RoutineWaitsResumeAtTheDocumentedPoints) {
    auto* owner = GameObject::Create("o")->AddComponent<RoutineOwner>();
    owner->StartCoroutine(owner->Waits());  // frame 0: runs to its first wait at once
    engine().StepFrames(1, 0.25f);          // frame 1: next, then end of frame
    engine().StepFrames(4, 0.25f);          // frames 2..5: 1 s of scaled time has passed at frame 5
    engine().StepFrames(2, 0.25f);
    // The one-second wait begins at the end of frame 1, and four steps of 0.25 s end it in frame
    // 5. Since 0.25 is exact in binary, the sum is exactly 1 and rounding cannot shift the frame.
    EXPECT_EQ(owner->log,
              (std::vector<std::string>{"start@0", "next@1", "eof@1", "1s@5", "child@5", "child-next@6", "after-child@6"}));
    EXPECT_EQ(engine().routineCount(), 0u);
}

TEST_F(EngineTest, RoutinesEndWithoutResumingWhenOwnerIsDeactivatedOrDestroyed) {
    auto* a = GameObject::Create("a");
    auto* b = GameObject::Create("b");
    int countA = 0, countB = 0;
    auto* ownerA = a->AddComponent<RoutineOwner>();
    auto* ownerB = b->AddComponent<RoutineOwner>();
    ownerA->StartCoroutine(ownerA->Forever(&countA));
    ownerB->StartCoroutine(ownerB->Forever(&countB));
    engine().StepFrames(3, 0.016f);
    // One count at the start and one in each of three frames: 1 + 3 = 4.
    EXPECT_EQ(countA, 4);
    a->SetActive(false);
    GameObject::DestroyImmediate(b);
    engine().StepFrames(3, 0.016f);
    EXPECT_EQ(countA, 4);
    EXPECT_EQ(countB, 4);
    a->SetActive(true);  // reactivation does not revive a stopped routine
    engine().StepFrames(2, 0.016f);
    EXPECT_EQ(countA, 4);
    EXPECT_EQ(engine().routineCount(), 0u);
}

TEST_F(EngineTest, WaitUntilResumesInTheFrameItsConditionBecomesTrue) {
    class Waiter : public Component {
    public:
        bool flag = false;
        // Frames count up from 0, so -1 stands for "not resumed yet".
        int64_t resumedAt = -1;
        Routine Run() {
            // The condition reads flag through this, so it relies on the routine ending no later
            // than its owner.
            co_await WaitUntil{[this] { return flag; }};
            resumedAt = Time::frameCount();
        }
    };
    auto* w = GameObject::Create("w")->AddComponent<Waiter>();
    w->StartCoroutine(w->Run());
    // Frames 1 to 3 find the flag unset. It is set between frames, so frame 4 is the first that
    // can resume the routine.
    engine().StepFrames(3, 0.016f);
    EXPECT_EQ(w->resumedAt, -1);
    w->flag = true;
    engine().StepFrames(1, 0.016f);
    EXPECT_EQ(w->resumedAt, 4);
}

TEST_F(EngineTest, ExceptionInRoutineIsLoggedAndEndsIt) {
    std::vector<std::string> lines;
    int h = Log::Subscribe([&](auto& m, auto&, LogType t) {
        if (t == LogType::Exception) lines.push_back(m);
    });
    // The exception is expected, so its message is kept out of the test output; the subscriber
    // still gets it.
    Log::SetStderr(false);
    auto* owner = GameObject::Create("o")->AddComponent<RoutineOwner>();
    owner->StartCoroutine(owner->Throws());
    engine().StepFrames(2, 0.016f);
    Log::SetStderr(true);
    // The subscriber refers to the local list and must be gone before the test returns. That is
    // done ahead of the checks, because a failing ASSERT leaves the function at once.
    Log::Unsubscribe(h);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("bad thing"), std::string::npos);
    EXPECT_EQ(engine().routineCount(), 0u);
}

TEST_F(EngineTest, DelayedCallsRunOnceOnScaledTimeAndDieWithOwner) {
    auto* a = GameObject::Create("a")->AddComponent<Recorder>("a");
    auto* b = GameObject::Create("b")->AddComponent<Recorder>("b");
    int ran = 0, ranB = 0;
    a->Invoke([&] { ++ran; }, 4.3333f);
    b->Invoke([&] { ++ranB; }, 0.1f);
    // Destroyed before its call is due at 0.1 s, so ranB has to stay 0 through all the frames
    // below.
    GameObject::DestroyImmediate(b->gameObject());
    // 4.3333 s at 60 frames per second: due in frame 260.
    engine().StepFrames(259, 1.0f / 60);
    // After 259 frames the time is 259/60, about 4.3167 s, still short of 4.3333. Frame 260 brings
    // it to 4.33333, just past the limit.
    EXPECT_EQ(ran, 0);
    engine().StepFrames(1, 1.0f / 60);
    EXPECT_EQ(ran, 1);
    engine().StepFrames(100, 1.0f / 60);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ranB, 0);
}

TEST_F(EngineTest, SceneLoadKeepsMarkedRootsAndRunsTheBuilder) {
    int built = 0;
    engine().RegisterScene(0, [&] {
        ++built;
        GameObject::Create("launch");
    });
    engine().LoadSceneNow(0);
    auto* host = GameObject::Create("GameManager");
    host->DontDestroyOnLoad();
    GameObject::Create("temp");
    engine().LoadScene(0);
    engine().StepFrames(1, 0.016f);
    EXPECT_EQ(built, 2);
    EXPECT_EQ(GameObject::Find("GameManager"), host);
    EXPECT_EQ(GameObject::Find("temp"), nullptr);
    EXPECT_NE(GameObject::Find("launch"), nullptr);
    // The two are the kept GameManager and the "launch" built by the second load. The first
    // "launch" was not marked, so it went with the old scene, as temp did.
    EXPECT_EQ(engine().roots().size(), 2u);
}

TEST_F(EngineTest, QuitEndsTheLoopWithItsStatusAndManualClockNeverSleeps) {
    class Quitter : public Component {
    public:
        void Update() override {
            if (Time::time() >= 10.0) Engine::Instance().Quit(7);
        }
    };
    GameObject::Create("q")->AddComponent<Quitter>();
    GameObject::Create("r")->AddComponent<Recorder>("r");
    engine().targetFrameRate = 60;
    EXPECT_EQ(engine().Run(), 7);  // ten seconds of manual time, no real waiting
    // Ten seconds at 60 frames per second are 600 frames. More is allowed, as rounding in the
    // summed steps can move the ten-second mark one frame on.
    EXPECT_GE(engine().frameCount, 600);
    g_events.clear();
    engine().BroadcastQuit();
    EXPECT_EQ(g_events, (Events{"r.Quit"}));
}

TEST_F(EngineTest, TransformPointsRoundTripThroughParents) {
    auto* parent = GameObject::Create("p");
    parent->transform().SetLocalPosition({10, 0, 0});
    parent->transform().SetLocalScale({2, 2, 2});
    parent->transform().SetLocalRotation(Quaternion::AngleAxisZ(90));
    auto* child = GameObject::Create("c", parent);
    child->transform().SetLocalPosition({1, 0, 0});
    Vector3 w = child->transform().position();
    // Scale, then rotation, then position: (1, 0, 0) doubles to (2, 0, 0), turns by 90 degrees to
    // (0, 2, 0) and moves to (10, 2, 0).
    EXPECT_NEAR(w.x, 10, 1e-4);
    EXPECT_NEAR(w.y, 2, 1e-4);
    Vector3 back = parent->transform().InverseTransformPoint(w);
    EXPECT_NEAR(back.x, 1, 1e-4);
    EXPECT_NEAR(back.y, 0, 1e-4);
    // A world position has to be taken back through the parent before it is stored. World zero is
    // (-10, 0, 0) from the parent, which turned back and halved gives the local position (0, 5,
    // 0).
    child->transform().SetPosition({0, 0, 0});
    EXPECT_NEAR(child->transform().position().x, 0, 1e-4);
    EXPECT_NEAR(child->transform().position().y, 0, 1e-4);
}

// Does without the fixture: the child process resets the engine itself, and the parent only waits
// for the outcome.
TEST(EngineExitTest, ObjectsAliveAtExitAreDestroyedInOrder) {
    // A child process leaves objects alive when it returns; the engine's own destruction
    // must notify and free them without touching freed memory (the sanitizers watch).
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Engine::Reset();
        auto* go = GameObject::Create("alive");
        go->AddComponent<Recorder>("r");
        GameObject::Create("child", go)->AddComponent<Recorder>("c");
        // std::exit runs the destructors of static objects, the moment this test is about; _exit
        // would skip them. It also keeps the child from going on to run the remaining tests.
        std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED is false if a signal ended the child, as in a crash, so the exit code is looked at
    // only after a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A frame-start hook that removes itself or an earlier hook while the hooks run must not
// make the engine skip the hook after it.
TEST_F(EngineTest, FrameStartHooksSurviveRemovalsWhileTheyRun) {
    struct Case {
        int remover, removed;
        std::string frame1, frame2;
    };
    // The hooks run in the order a, b, c. One that removes itself or an earlier hook changes
    // nothing in the first frame, which still reads abc. When a removes c, c has not had its turn
    // yet and is left out at once, giving ab in both frames.
    for (const Case& c :
         {Case{0, 0, "abc", "bc"}, Case{1, 1, "abc", "ac"}, Case{1, 0, "abc", "bc"}, Case{0, 2, "ab", "ab"}}) {
        SCOPED_TRACE(std::to_string(c.remover) + " removes " + std::to_string(c.removed));
        // The reset has to drop the previous case's hooks, because their lambdas refer to locals
        // of a loop turn that has ended.
        Engine::Reset();
        std::string ran;
        int handles[3] = {};
        // The removing hook may run again in the second frame, as a does in the last case, and
        // must not remove the same handle twice.
        bool removedOnce = false;
        for (int i = 0; i < 3; ++i) {
            // i is copied so that each hook keeps its own letter. The rest is taken by reference:
            // handles is complete before the first frame, so a hook can remove one that was added
            // after it.
            handles[i] = engine().AddFrameStartHook([&, i] {
                ran += static_cast<char>('a' + i);
                if (i == c.remover && !removedOnce) {
                    removedOnce = true;
                    Engine::Instance().RemoveFrameStartHook(handles[c.removed]);
                }
            });
        }
        engine().StepFrames(1, 0.016f);
        EXPECT_EQ(ran, c.frame1);
        ran.clear();
        engine().StepFrames(1, 0.016f);
        EXPECT_EQ(ran, c.frame2);
    }
}

// CancelInvoke from inside a delayed call also cancels the owner's calls due in the same frame.
TEST_F(EngineTest, CancelInvokeInsideADelayedCallCancelsTheOnesDueWithIt) {
    auto* a = GameObject::Create("a")->AddComponent<Recorder>("a");
    auto* b = GameObject::Create("b")->AddComponent<Recorder>("b");
    std::string ran;
    a->Invoke(
        [&] {
            ran += "a1";
            a->CancelInvoke();
        },
        0.1f);
    b->Invoke([&] { ran += "b"; }, 0.1f);
    a->Invoke([&] { ran += "a2"; }, 0.1f);
    a->Invoke([&] { ran += "a3"; }, 0.5f);
    engine().StepFrames(60, 1.0f / 60);
    // a2 was due in the same frame and a3 at 0.5 s; both belong to a and are cancelled. b has
    // another owner and still runs. The 60 frames last one second, long enough for a3 to have
    // shown.
    EXPECT_EQ(ran, "a1b");
}

// Real time counts from when the engine got its clock, not from the clock's own origin (the
// monotonic system clock starts at boot).
TEST_F(EngineTest, RealtimeSinceStartupCountsFromTheClocksHandOver) {
    auto clock = std::make_unique<ManualClock>();
    clock->Advance(5000);
    engine().SetClock(std::move(clock));
    EXPECT_DOUBLE_EQ(Time::realtimeSinceStartup(), 0.0);
    engine().StepFrames(4, 0.25f);
    // Four steps of 0.25 s move the manual clock on by one second, so this reads 1 and not 5001.
    EXPECT_DOUBLE_EQ(Time::realtimeSinceStartup(), 1.0);
}

namespace {
// Starts a routine from OnDisable that touches the component every frame.
class RestartsOnDisable : public Component {
public:
    // A member on purpose: counting here writes to the component, so a routine that outlives it
    // touches freed memory.
    int ticks = 0;
    int* routineTicks = nullptr;

    bool onNewSibling = false;  // start it on a component added to the dying object instead

protected:
    void OnDisable() override {
        if (!onNewSibling) {
            StartCoroutine(Tick());
            return;
        }
        // The sibling keeps onNewSibling false. If its own OnDisable runs, it starts a routine on
        // itself and does not add yet another sibling, which could go on without end.
        auto* sibling = gameObject()->AddComponent<RestartsOnDisable>();
        sibling->routineTicks = routineTicks;
        sibling->StartCoroutine(sibling->Tick());
    }

private:
    Routine Tick() {
        for (;;) {
            // The wait comes before the first count, so starting the routine adds nothing. A count
            // above 0 therefore means that it was resumed after the destruction.
            co_await NextFrame{};
            ++ticks;
            ++*routineTicks;
        }
    }
};
}  // namespace

// A routine started while its owner is being destroyed must not outlive it.
TEST_F(EngineTest, RoutineStartedDuringDestructionDoesNotOutliveItsOwner) {
    struct Case {
        const char* name;
        bool wholeObject, onNewSibling;
    };
    for (const Case& k : {Case{"DestroyImmediate", true, false}, Case{"DestroyComponent", false, false},
                          Case{"on a component added while the object dies", true, true}}) {
        SCOPED_TRACE(k.name);
        Engine::Reset();
        int routineTicks = 0;
        auto* c = GameObject::Create("o")->AddComponent<RestartsOnDisable>();
        c->routineTicks = &routineTicks;
        c->onNewSibling = k.onNewSibling;
        // DestroyComponent leaves the object itself alive, so ending routines only when an object
        // goes would not cover that case.
        if (k.wholeObject)
            GameObject::DestroyImmediate(c->gameObject());
        else
            GameObject::DestroyComponent(c);
        engine().StepFrames(3, 0.016f);
        EXPECT_EQ(routineTicks, 0);
        // Goes further than the tick count: the routine must be gone from the engine, not just
        // left waiting.
        EXPECT_EQ(engine().routineCount(), 0u);
    }
}

TEST_F(EngineTest, WaitForPostedWakesOnAPostFromAnotherThreadAndOtherwiseTimesOut) {
    // The queue is shared by the whole process; work left by an earlier test would make the first
    // wait return true.
    MainThread::Clear();
    EXPECT_FALSE(MainThread::WaitForPosted(std::chrono::milliseconds(1)));
    // A long limit that a post cuts short: the test would take a minute if the wake were lost.
    std::thread poster([] { MainThread::Post([] {}); });
    // Holds whether the post arrives before the wait begins or in the middle of it.
    EXPECT_TRUE(MainThread::WaitForPosted(std::chrono::seconds(60)));
    poster.join();
    // Work already waiting returns at once, and running it empties the queue again.
    EXPECT_TRUE(MainThread::WaitForPosted(std::chrono::seconds(60)));
    // Waiting only reports the work and leaves it queued, so after two successful waits the one
    // post is still there to run.
    EXPECT_EQ(MainThread::RunPending(), 1);
    EXPECT_FALSE(MainThread::WaitForPosted(std::chrono::microseconds(100)));
}
