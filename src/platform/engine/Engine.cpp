#include "platform/engine/Engine.h"

#include <algorithm>

#include "platform/engine/Guarded.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"

namespace brimble::engine {
namespace {
std::unique_ptr<Engine>& Slot() {
    static std::unique_ptr<Engine> engine;
    return engine;
}

// An exception_ptr can only be inspected by throwing it again. The pointer must not be null;
// Resume checks that before calling.
std::string DescribeException(const std::exception_ptr& ex) {
    try {
        std::rethrow_exception(ex);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
}  // namespace

Engine::Engine() : m_clock(std::make_unique<ManualClock>()) {}

Engine::~Engine() { Teardown(); }

// Objects go first because their notifications may still start routines or add delayed calls,
// which the following steps then sweep up. The graveyard is emptied last, since destroying routine
// frames can bury more.
void Engine::Teardown() {
    DestroyAll();
    for (auto& entry : m_routines) entry->stopped = true;
    CompactRoutines();
    m_invokes.clear();
    FreeGraveyard();
}

Engine& Engine::Instance() {
    auto& slot = Slot();
    if (!slot) slot.reset(new Engine());
    return *slot;
}

void Engine::Reset() {
    auto& slot = Slot();
    // Torn down while it is still the instance: the objects' notifications reach it.
    if (slot) slot->Teardown();
    // The new engine takes the slot before the old one is deleted, so the old destructor's own
    // Teardown runs when Instance() already returns the new engine. That is why the objects must
    // be gone by this point.
    slot.reset(new Engine());
    MainThread::Clear();
}

void Engine::SetClock(std::unique_ptr<Clock> clock) {
    m_clock = std::move(clock);
    // Clocks need not share a zero point, so the start is taken from the new clock and
    // realtimeSinceStartup counts from here.
    m_startRealtime = m_clock->Now();
}

// ---------------------------------------------------------------- frame

void Engine::Step(float deltaSeconds) {
    if (deltaSeconds < 0) deltaSeconds = 0;
    ++frameCount;
    unscaledDeltaTime = deltaSeconds;
    // The cap applies before the scale: a frame of 0.5 s with maxDeltaTime 0.3333 and timeScale 2
    // gives deltaTime 0.6666, while unscaledDeltaTime stays 0.5.
    deltaTime = std::min(deltaSeconds, maxDeltaTime) * timeScale;
    time += deltaTime;
    unscaledTime += deltaSeconds;

    MainThread::RunPending();
    // Handles grow in the order hooks are added, so the next hook to run is the first with a
    // larger handle than the last one run, whatever the hooks removed meanwhile.
    for (int last = 0;;) {
        auto next = std::upper_bound(m_frameStartHooks.begin(), m_frameStartHooks.end(), last,
                                     [](int handle, const auto& h) { return handle < h.first; });
        if (next == m_frameStartHooks.end()) break;
        last = next->first;
        auto hook = next->second;  // a hook may remove itself
        Guarded("frame-start hook", hook);
    }
    RunStarts();
    const std::size_t count = m_components.size();
    // Indexing is required here, as a callback that adds a component may reallocate the vector.
    // Slots do not shift during the loop because destroyed components only leave a null.
    for (std::size_t i = 0; i < count; ++i) {
        Component* c = m_components[i];
        if (c && c->m_started && c->isActiveAndEnabled()) Guarded("Update", [c] { c->Update(); });
    }
    RunInvokes();
    RunRoutines(false);
    const std::size_t lateCount = m_components.size();
    for (std::size_t i = 0; i < lateCount; ++i) {
        Component* c = m_components[i];
        if (c && c->m_started && c->isActiveAndEnabled()) Guarded("LateUpdate", [c] { c->LateUpdate(); });
    }
    RunRoutines(true);
    CompactRoutines();
    ProcessDestroyQueue();
    if (m_pendingScene >= 0) {
        int scene = m_pendingScene;
        // Cleared before loading, so a LoadScene call made by the builder is kept and carried out
        // at the end of the next frame.
        m_pendingScene = -1;
        LoadSceneNow(scene);
    }
    // Runs after the destroy queue and the scene load, so memory of objects destroyed earlier in
    // the frame stays valid up to here.
    FreeGraveyard();
    if (m_componentsDirty) {
        std::erase(m_components, nullptr);
        // UnregisterComponent finds a component by its slot, so slots must match positions again:
        // in A, null, C the slot of C goes from 2 to 1.
        for (std::size_t i = 0; i < m_components.size(); ++i) m_components[i]->m_slot = static_cast<int>(i);
        m_componentsDirty = false;
    }
}

int Engine::Run() {
    // The rate is read once, so a change to targetFrameRate during Run has no effect on pacing,
    // whereas uncapped is checked every frame. The first step gets this nominal length because
    // nothing has been measured yet.
    const double frame = targetFrameRate > 0 ? 1.0 / targetFrameRate : 0;
    double last = m_clock->Now();
    double next = last;
    float dt = static_cast<float>(frame);
    while (!m_quitRequested) {
        Step(dt);
        if (!uncapped && frame > 0) {
            next += frame;
            double now = m_clock->Now();
            // At 60 frames per second, a deadline of 1.00 s seen at 1.05 s is more than one frame
            // late and moves to 1.05. A smaller delay is kept, and the following sleeps shorten to
            // make it up.
            if (next < now - frame) next = now;  // fell behind: do not try to catch up
            m_clock->SleepUntil(next);
        }
        double now = m_clock->Now();
        // Measured after the sleep, so the next step covers the work and the waiting of this one.
        dt = static_cast<float>(now - last);
        last = now;
    }
    return m_exitCode;
}

// The predicate is tested before each frame and once more after the last, so a budget of 0 frames
// still tests it once.
bool Engine::StepUntil(const std::function<bool()>& predicate, float dt, int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
        if (predicate()) return true;
        // The clock moves before the step, so code that reads it during the frame sees the new
        // time. Another kind of clock is left alone, though Step still receives dt.
        if (auto* manual = dynamic_cast<ManualClock*>(m_clock.get())) manual->Advance(dt);
        Step(dt);
    }
    return predicate();
}

void Engine::StepFrames(int frames, float dt) {
    for (int i = 0; i < frames; ++i) {
        if (auto* manual = dynamic_cast<ManualClock*>(m_clock.get())) manual->Advance(dt);
        Step(dt);
    }
}

void Engine::RunStarts() {
    const std::size_t count = m_components.size();
    for (std::size_t i = 0; i < count; ++i) {
        Component* c = m_components[i];
        if (c && !c->m_started && c->m_awoken && c->isActiveAndEnabled()) {
            // Set before the call, so Start is not entered a second time however the call ends.
            c->m_started = true;
            Guarded("Start", [c] { c->Start(); });
        }
    }
}

void Engine::RunInvokes() {
    if (m_invokes.empty()) return;
    // Due calls are moved to a separate list before any of them runs. A call added meanwhile, even
    // with no delay, lands in m_invokes and waits for a later frame.
    std::vector<InvokeEntry> due;
    for (auto it = m_invokes.begin(); it != m_invokes.end();) {
        if (it->due <= time) {
            due.push_back(std::move(*it));
            it = m_invokes.erase(it);
        } else {
            ++it;
        }
    }
    // Calls with the same due time keep the order in which they were added: due times 2.0, 1.5,
    // 1.5 run as the second, the third, then the first.
    std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.due < b.due; });
    // CancelInvokes reaches these too while they run: a call may cancel its owner's others.
    m_dueInvokes = &due;
    // The owner is looked up just before each call, since an earlier call in the batch may have
    // destroyed it or cancelled its calls.
    for (std::size_t i = 0; i < due.size(); ++i)
        if (due[i].owner.Get()) Guarded("delayed call", due[i].fn);
    // The pointer refers to a local vector and must not outlive it.
    m_dueInvokes = nullptr;
}

// ---------------------------------------------------------------- application

void Engine::Quit(int exitCode) {
    // Run looks at this flag only between frames, so the current frame is completed.
    m_quitRequested = true;
    m_exitCode = exitCode;
}

void Engine::BroadcastQuit() {
    // A weak copy of the list is walked because a handler may add or destroy components; a
    // destroyed one then yields null and is skipped.
    std::vector<WeakRef<Component>> all(m_components.begin(), m_components.end());
    for (auto& ref : all)
        if (Component* c = ref.Get(); c && c->m_awoken && c->gameObject()->activeInHierarchy())
            Guarded("OnApplicationQuit", [c] { c->OnApplicationQuit(); });
}

void Engine::BroadcastPause(bool paused) {
    std::vector<WeakRef<Component>> all(m_components.begin(), m_components.end());
    for (auto& ref : all)
        if (Component* c = ref.Get(); c && c->m_awoken && c->gameObject()->activeInHierarchy())
            Guarded("OnApplicationPause", [c, paused] { c->OnApplicationPause(paused); });
}

// The last root is looked up afresh on each turn, as a destruction may change the list. The loop
// relies on DestroyImmediate taking the object out of m_roots.
void Engine::DestroyAll() {
    while (!m_roots.empty()) GameObject::DestroyImmediate(m_roots.back().get());
    m_destroyQueue.clear();
    CompactRoutines();
    FreeGraveyard();
}

// ---------------------------------------------------------------- scenes

void Engine::RegisterScene(int index, std::function<void()> builder) {
    for (auto& [i, b] : m_scenes)
        if (i == index) {
            b = std::move(builder);
            return;
        }
    m_scenes.emplace_back(index, std::move(builder));
}

// Only the last request made in a frame counts, and a negative index loads nothing because Step
// tests for 0 or more.
void Engine::LoadScene(int index) { m_pendingScene = index; }

void Engine::LoadSceneNow(int index) {
    // The builder is copied out because it may register scenes itself, which can reallocate
    // m_scenes while it runs.
    std::function<void()> builder;
    for (auto& [i, b] : m_scenes)
        if (i == index) builder = b;
    if (!builder) {
        Log::Error("scene " + std::to_string(index) + " is not registered");
        // An unknown index leaves the present objects untouched.
        return;
    }
    // The roots are collected first, since destroying them changes m_roots during the walk.
    std::vector<WeakRef<GameObject>> doomed;
    for (auto& root : m_roots)
        if (!root->survivesSceneLoad()) doomed.emplace_back(root.get());
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) GameObject::DestroyImmediate(it->Get());
    builder();
}

int Engine::AddFrameStartHook(std::function<void()> hook) {
    // Handles only grow and hooks are appended, which keeps the list sorted for the binary search
    // in Step.
    m_frameStartHooks.emplace_back(m_nextHookHandle, std::move(hook));
    return m_nextHookHandle++;
}

void Engine::RemoveFrameStartHook(int handle) {
    std::erase_if(m_frameStartHooks, [handle](auto& h) { return h.first == handle; });
}

// ---------------------------------------------------------------- objects

void Engine::AdoptRoot(std::unique_ptr<GameObject> object) { m_roots.push_back(std::move(object)); }

std::unique_ptr<GameObject> Engine::ReleaseRoot(GameObject* object) {
    auto it = std::find_if(m_roots.begin(), m_roots.end(), [object](auto& r) { return r.get() == object; });
    if (it == m_roots.end()) return nullptr;
    auto out = std::move(*it);
    m_roots.erase(it);
    return out;
}

void Engine::RegisterComponent(Component* component) {
    component->m_slot = static_cast<int>(m_components.size());
    m_components.push_back(component);
}

void Engine::UnregisterComponent(Component* component) {
    int slot = component->m_slot;
    // The slot is trusted only if it still holds this component, so a repeated call with slot -1
    // changes nothing.
    if (slot >= 0 && slot < static_cast<int>(m_components.size()) && m_components[slot] == component) {
        m_components[slot] = nullptr;
        m_componentsDirty = true;
    }
    component->m_slot = -1;
}

void Engine::QueueDestroy(GameObject* object) { m_destroyQueue.emplace_back(object); }

void Engine::Bury(std::unique_ptr<GameObject> object) {
    if (object) m_graveyard.push_back(std::move(object));
}

void Engine::ProcessDestroyQueue() {
    // Destroying an object may queue further ones, so batches are taken until none is left.
    while (!m_destroyQueue.empty()) {
        auto queue = std::move(m_destroyQueue);
        m_destroyQueue.clear();
        for (auto& ref : queue) GameObject::DestroyImmediate(ref.Get());
    }
}

void Engine::BuryComponent(std::unique_ptr<Component> component) {
    if (component) m_componentGraveyard.push_back(std::move(component));
}

void Engine::FreeGraveyard() {
    m_componentGraveyard.clear();
    while (!m_graveyard.empty()) {
        auto graves = std::move(m_graveyard);
        m_graveyard.clear();
        graves.clear();  // destructors may bury more
    }
}

// ---------------------------------------------------------------- routines

RoutineHandle Engine::StartRoutine(Component* owner, Routine routine) {
    if (!routine.Valid()) return {};
    auto entry = std::make_unique<RoutineEntry>();
    entry->id = m_nextRoutineId++;
    entry->owner = owner;
    entry->root = routine.Release();
    // The promise keeps a plain pointer to its entry. Entries are allocated one by one, so the
    // address holds when m_routines grows.
    entry->root.promise().entry = entry.get();
    entry->leaf = entry->root;
    RoutineEntry* raw = entry.get();
    m_routines.push_back(std::move(entry));
    // The routine runs up to its first wait before this method returns. The raw pointer survives
    // because CompactRoutines does nothing while a routine is current.
    Resume(*raw);
    return RoutineHandle{raw->id};
}

void Engine::Resume(RoutineEntry& entry) {
    if (entry.stopped || entry.wait == RoutineEntry::Wait::Done) return;
    // Reset before resuming, not after, so that a wait set during the resume is not overwritten.
    entry.wait = RoutineEntry::Wait::Running;
    entry.predicate = nullptr;
    // Resumes nest when a routine starts another one, so the outer routine is put back afterwards.
    RoutineEntry* previous = m_currentRoutine;
    m_currentRoutine = &entry;
    entry.leaf.resume();
    m_currentRoutine = previous;
    if (entry.root.done()) {
        entry.wait = RoutineEntry::Wait::Done;
        if (entry.root.promise().exception)
            Log::Exception("routine ended by an exception: " + DescribeException(entry.root.promise().exception));
    }
}

void Engine::RunRoutines(bool endOfFrame) {
    const std::size_t count = m_routines.size();
    for (std::size_t i = 0; i < count; ++i) {
        RoutineEntry& e = *m_routines[i];
        if (e.stopped) continue;
        bool ready = false;
        switch (e.wait) {
            case RoutineEntry::Wait::NextFrame: ready = !endOfFrame && frameCount >= e.resumeFrame; break;
            case RoutineEntry::Wait::Seconds:
                // Both limits must be reached: with resumeFrame 11 and resumeTime 2.5, frame 11 at
                // time 2.4 is too early and frame 12 at 2.6 resumes.
                ready = !endOfFrame && frameCount >= e.resumeFrame && time >= e.resumeTime;
                break;
            // There is no frame check, so a condition that already holds can end the wait in the
            // frame where it began.
            case RoutineEntry::Wait::Until: ready = !endOfFrame && e.predicate && e.predicate(); break;
            case RoutineEntry::Wait::EndOfFrame: ready = endOfFrame && frameCount >= e.resumeFrame; break;
            default: break;
        }
        if (ready) Resume(e);
    }
}

void Engine::CompactRoutines() {
    if (m_currentRoutine) return;
    // Frames are destroyed outside the vector first: a frame's destructors may stop routines.
    std::vector<std::unique_ptr<RoutineEntry>> finished;
    auto it = std::stable_partition(m_routines.begin(), m_routines.end(),
                                    [](auto& e) { return !e->stopped && e->wait != RoutineEntry::Wait::Done; });
    for (auto j = it; j != m_routines.end(); ++j) finished.push_back(std::move(*j));
    m_routines.erase(it, m_routines.end());
    for (auto& e : finished)
        if (e->root) e->root.destroy();
}

void Engine::StopRoutine(uint64_t id) {
    // Stopping only sets a flag. A routine that stops itself runs on to its next suspension, and
    // its frame is destroyed by CompactRoutines.
    for (auto& e : m_routines)
        if (e->id == id) e->stopped = true;
}

void Engine::StopRoutinesOf(Component* owner) {
    for (auto& e : m_routines)
        if (e->owner == owner) e->stopped = true;
}

std::size_t Engine::routineCount() const {
    std::size_t n = 0;
    // Stopped and finished entries can stay in the list until the next compaction, so they are
    // left out of the count.
    for (auto& e : m_routines)
        if (!e->stopped && e->wait != RoutineEntry::Wait::Done) ++n;
    return n;
}

void Engine::AddInvoke(Component* owner, std::function<void()> fn, float seconds) {
    // The delay runs on scaled game time: 1.5 seconds at timeScale 0.5 take about 3 real seconds,
    // and at timeScale 0 the call waits.
    m_invokes.push_back(InvokeEntry{WeakRef<Component>(owner), time + seconds, std::move(fn)});
}

void Engine::CancelInvokes(Component* owner) {
    uint64_t id = owner->InstanceId();
    std::erase_if(m_invokes, [id](auto& call) { return call.owner.Id() == id; });
    // Calls in the running batch only lose their owner, because erasing them would shift the
    // entries RunInvokes is indexing.
    if (m_dueInvokes)
        for (auto& call : *m_dueInvokes)
            if (call.owner.Id() == id) call.owner = {};
}

}  // namespace brimble::engine
