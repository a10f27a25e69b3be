#pragma once
// The engine: owns the scene, the component list, the routine scheduler, delayed calls,
// the clock and the frame loop. There is one engine per process (Engine::Instance()).
//
// One frame, in order:
//   1. time advances (deltaTime from the clock, capped at MaxDeltaTime);
//   2. work posted to the main thread runs (network completions and progress);
//   3. frame-start hooks run (for instance the script host's fixed-update beat);
//   4. Start for components that have not started;
//   5. Update of every active and enabled component, in the order they were added;
//   6. delayed calls that are due;
//   7. routines whose wait has ended (NextFrame, Seconds, WaitUntil);
//   8. LateUpdate;
//   9. routines waiting for the end of the frame;
//  10. objects destroyed with Destroy() are destroyed; a requested scene load happens.
// The loop paces frames at the target frame rate unless uncapped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Clock.h"
#include "platform/engine/Component.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Routine.h"

namespace brimble::engine {

struct RoutineEntry {
    enum class Wait { Running, NextFrame, EndOfFrame, Seconds, Until, Done };
    uint64_t id = 0;
    Component* owner = nullptr;
    Routine::Handle root;
    std::coroutine_handle<> leaf;
    Wait wait = Wait::Running;
    int64_t resumeFrame = 0;
    double resumeTime = 0;
    std::function<bool()> predicate;
    bool stopped = false;
};

class Engine {
public:
    static Engine& Instance();
    // Destroys every object in order first, so that objects still alive at exit get their
    // notifications while the engine is whole.
    ~Engine();
    // Destroys every object and forgets all routines, calls, hooks and scenes; the clock
    // becomes a fresh manual clock. For tests and for the end of the program.
    static void Reset();

    // --- clock and frame loop
    void SetClock(std::unique_ptr<Clock> clock);
    Clock& clock() { return *m_clock; }
    // Seconds of the clock since it was handed to the engine.
    double realtimeSinceStartup() { return m_clock->Now() - m_startRealtime; }
    // Runs one frame with the given frame time (manual stepping; the clock is not read).
    void Step(float deltaSeconds);
    // Runs frames until Quit() is called: paced at targetFrameRate unless uncapped.
    // Returns the exit status given to Quit().
    int Run();
    // Manual-clock helpers for tests: step frames of `dt` until the predicate holds or the
    // frame budget runs out. Returns whether the predicate held.
    bool StepUntil(const std::function<bool()>& predicate, float dt, int maxFrames);
    void StepFrames(int frames, float dt);

    int targetFrameRate = 60;
    bool uncapped = false;
    float maxDeltaTime = 0.3333f;

    // --- application
    void Quit(int exitCode);
    bool quitRequested() const { return m_quitRequested; }
    int exitCode() const { return m_exitCode; }
    // Sends OnApplicationQuit to every awake component of active objects.
    void BroadcastQuit();
    void BroadcastPause(bool paused);
    // Destroys every object, roots last-created first, children before parents.
    void DestroyAll();

    // --- scenes: a scene is code that builds objects.
    void RegisterScene(int index, std::function<void()> builder);
    // Loads at the end of the current frame: every root object not marked to survive is
    // destroyed, then the builder runs.
    void LoadScene(int index);
    void LoadSceneNow(int index);

    // --- frame-start hooks (run each frame after posted work, before Start/Update)
    int AddFrameStartHook(std::function<void()> hook);
    void RemoveFrameStartHook(int handle);

    // --- internals used by objects, components and routines
    const std::vector<std::unique_ptr<GameObject>>& roots() const { return m_roots; }
    void AdoptRoot(std::unique_ptr<GameObject> object);
    std::unique_ptr<GameObject> ReleaseRoot(GameObject* object);
    void RegisterComponent(Component* component);
    void UnregisterComponent(Component* component);
    void QueueDestroy(GameObject* object);
    // Keeps a destroyed object's memory until the end of the frame.
    void Bury(std::unique_ptr<GameObject> object);
    void BuryComponent(std::unique_ptr<Component> component);
    RoutineHandle StartRoutine(Component* owner, Routine routine);
    void StopRoutine(uint64_t id);
    void StopRoutinesOf(Component* owner);
    void AddInvoke(Component* owner, std::function<void()> fn, float seconds);
    void CancelInvokes(Component* owner);
    RoutineEntry* currentRoutine() const { return m_currentRoutine; }

    float deltaTime = 0, unscaledDeltaTime = 0, timeScale = 1;
    double time = 0, unscaledTime = 0;
    int64_t frameCount = 0;
    int64_t framePhaseFrame() const { return frameCount; }
    std::size_t routineCount() const;

private:
    Engine();
    // Destroys every object, stops every routine, drops delayed calls and frees memory.
    void Teardown();
    void Resume(RoutineEntry& entry);
    void RunRoutines(bool endOfFrame);
    void CompactRoutines();
    void RunStarts();
    void RunInvokes();
    void ProcessDestroyQueue();
    void FreeGraveyard();

    std::unique_ptr<Clock> m_clock;
    std::vector<std::unique_ptr<GameObject>> m_roots;
    std::vector<Component*> m_components;
    bool m_componentsDirty = false;
    std::vector<WeakRef<GameObject>> m_destroyQueue;
    std::vector<std::unique_ptr<GameObject>> m_graveyard;
    std::vector<std::unique_ptr<Component>> m_componentGraveyard;
    std::vector<std::unique_ptr<RoutineEntry>> m_routines;
    uint64_t m_nextRoutineId = 1;
    RoutineEntry* m_currentRoutine = nullptr;
    struct InvokeEntry {
        WeakRef<Component> owner;
        double due;
        std::function<void()> fn;
    };
    std::vector<InvokeEntry> m_invokes;
    std::vector<InvokeEntry>* m_dueInvokes = nullptr;  // the calls RunInvokes is running
    std::vector<std::pair<int, std::function<void()>>> m_frameStartHooks;
    int m_nextHookHandle = 1;
    std::vector<std::pair<int, std::function<void()>>> m_scenes;
    int m_pendingScene = -1;
    bool m_quitRequested = false;
    int m_exitCode = 0;
    double m_startRealtime = 0;
};

}  // namespace brimble::engine
