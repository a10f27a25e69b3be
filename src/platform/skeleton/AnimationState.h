#pragma once
// AnimationState: the tracks of a skeletal animation and the notifications of what they play.
//
// Each track (0, 1, ...) plays at most one animation, its current TrackEntry. Update(delta)
// advances every current entry by delta × the state's timeScale × the entry's timeScale and
// reports, in time order:
//   onEvent(entry, event)  for every event key the entry's time passed over (a key at time t
//                        is reached when the entry's time goes from below t to t or beyond;
//                        keys at time 0 are reached by the entry's first update);
//   onComplete(entry)    each time the entry reaches the end of its animation: every loop of
//                        a looping entry; once for a non-looping one, which then holds its
//                        last frame (it stays current and reports nothing more);
// at the same instant a loop's last keys come before its Complete and the next loop's keys
// at time 0 after it. onStart(entry) is reported when SetAnimation makes the entry current,
// onEnd(entry) when it stops being current (replaced, cleared, or the state's data changed).
//
// What it promises:
// - SetAnimation(track, name, loop) with a name the data does not have logs an error naming
//   the animation and the skeleton, returns null and leaves the track as it was.
// - Subscribers may call SetAnimation, ClearTrack and Update's other operations from inside a
//   notification: an entry that is no longer current stops advancing at once, and no entry
//   is freed while a notification about it runs (entries are freed once the outermost
//   operation returns). A TrackEntry pointer is valid until then; keep the entry only while it
//   is current (GetCurrent) if it must be held longer.
// - An exception thrown by a subscriber leaves the operation that reported (with the state
//   consistent) and reaches its caller.
// - A looping entry reports at most 1000 loops per Update; further loops of one very long
//   update are skipped (their time still passes).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/skeleton/Signal.h"
#include "platform/skeleton/SkeletonData.h"

namespace brimble::skeleton {

// One event as reported: its definition and the values of the key that fired it.
struct Event {
    const EventData* data = nullptr;
    float time = 0;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    const std::string& name() const { return data->name; }
};

class TrackEntry {
public:
    int trackIndex() const { return m_trackIndex; }
    const AnimationData& animation() const { return *m_animation; }
    bool loop = false;
    float timeScale = 1;

    // Seconds since the entry started (scaled by both time scales).
    float trackTime() const { return m_trackTime; }
    // The time within the animation: trackTime wrapped for a looping entry, held at the
    // duration for a finished non-looping one.
    float animationTime() const;
    // Loops completed so far (0 or 1 for a non-looping entry).
    int completedLoops() const { return m_completedLoops; }
    bool IsComplete() const { return m_completedLoops > 0; }

private:
    friend class AnimationState;
    int m_trackIndex = 0;
    const AnimationData* m_animation = nullptr;
    float m_trackTime = 0;
    bool m_applied = false;  // the first update has run (keys at time 0 then count as reached)
    int m_completedLoops = 0;
};

class AnimationState {
public:
    // The state keeps the data alive; null data has no animations.
    explicit AnimationState(std::shared_ptr<const SkeletonData> data = nullptr);
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    // Ends every track (reporting onEnd) and uses the new data from now on.
    void SetData(std::shared_ptr<const SkeletonData> data);
    const std::shared_ptr<const SkeletonData>& data() const { return m_data; }

    TrackEntry* SetAnimation(int trackIndex, std::string_view animationName, bool loop);
    void ClearTrack(int trackIndex);
    void ClearTracks();
    TrackEntry* GetCurrent(int trackIndex) const;
    int trackCount() const { return static_cast<int>(m_tracks.size()); }

    void Update(float delta);

    float timeScale = 1;

    // The notifications (see above). Subscribe returns a handle for Unsubscribe.
    Signal<TrackEntry&> onStart;
    Signal<TrackEntry&> onEnd;
    Signal<TrackEntry&> onComplete;
    Signal<TrackEntry&, const Event&> onEvent;

private:
    class Busy;
    void Advance(int trackIndex, TrackEntry* entry, float delta);
    // Fires the keys with local time in (from, to] (or [0, to] when inclusiveStart); false
    // when the entry stopped being current meanwhile.
    bool FireKeys(int trackIndex, TrackEntry* entry, double from, double to, bool inclusiveStart);
    bool StillCurrent(int trackIndex, const TrackEntry* entry) const;
    void Retire(int trackIndex);

    std::shared_ptr<const SkeletonData> m_data;
    std::vector<std::unique_ptr<TrackEntry>> m_tracks;
    std::vector<std::unique_ptr<TrackEntry>> m_retired;  // freed when no operation runs
    std::vector<std::shared_ptr<const SkeletonData>> m_retiredData;
    int m_busy = 0;
};

}  // namespace brimble::skeleton
