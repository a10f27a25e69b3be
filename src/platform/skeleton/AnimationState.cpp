/*
 * Plays animations on numbered tracks and reports their progress through onStart, onEvent,
 * onComplete and onEnd. SetAnimation puts an entry into a track's slot, Update moves the track
 * times forward, and Advance turns the stretch of time covered into key events and completions.
 * Subscribers run in the middle of these operations and may change the tracks, so FireKeys and
 * Advance ask StillCurrent before going on with an entry after an emit. Retired entries and
 * replaced skeleton data are parked until the outermost Busy ends, which keeps pointers to them
 * valid further up the call stack.
 */
#include "platform/skeleton/AnimationState.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/engine/Log.h"

namespace brimble::skeleton {

namespace {
constexpr long kMaxLoopsPerUpdate = 1000;
}

// Maps the running track time to a time within the animation. With a duration of 2 and a track
// time of 5, a looping entry gives 1 and any other gives 2, its last frame. A duration of zero
// returns early because fmod by zero is not a number.
float TrackEntry::animationTime() const {
    const float d = m_animation->duration;
    if (d <= 0) return 0;
    if (!loop) return std::min(m_trackTime, d);
    return std::fmod(m_trackTime, d);
}

// Marks an operation in progress; the outermost one frees what was retired meanwhile, also
// when a subscriber's exception unwinds through it.
class AnimationState::Busy {
public:
    explicit Busy(AnimationState& s) : m_state(s) { ++m_state.m_busy; }
    ~Busy() {
        if (--m_state.m_busy == 0) {
            // Entries go before the data, since their animation pointers lead into it.
            m_state.m_retired.clear();
            m_state.m_retiredData.clear();
        }
    }

private:
    AnimationState& m_state;
};

AnimationState::AnimationState(std::shared_ptr<const SkeletonData> data) : m_data(std::move(data)) {}
AnimationState::~AnimationState() = default;

void AnimationState::SetData(std::shared_ptr<const SkeletonData> data) {
    Busy busy(*this);
    ClearTracks();
    // The old data is parked, not dropped: this call may come from an onEvent subscriber, while
    // FireKeys is still walking the old animation's keys.
    m_retiredData.push_back(std::move(m_data));
    m_data = std::move(data);
}

bool AnimationState::StillCurrent(int trackIndex, const TrackEntry* entry) const {
    return trackIndex >= 0 && trackIndex < static_cast<int>(m_tracks.size()) &&
           m_tracks[static_cast<std::size_t>(trackIndex)].get() == entry;
}

TrackEntry* AnimationState::GetCurrent(int trackIndex) const {
    if (trackIndex < 0 || trackIndex >= static_cast<int>(m_tracks.size())) return nullptr;
    return m_tracks[static_cast<std::size_t>(trackIndex)].get();
}

void AnimationState::Retire(int trackIndex) {
    if (!GetCurrent(trackIndex)) return;
    auto& slot = m_tracks[static_cast<std::size_t>(trackIndex)];
    TrackEntry* entry = slot.get();
    // The slot is emptied before onEnd is emitted, so a subscriber finds the track free and a
    // repeated Retire does nothing. The slot reference is not used after the emit, because a
    // subscriber may resize m_tracks. Callers hold a Busy, which later frees the entry.
    m_retired.push_back(std::move(slot));
    onEnd.Emit(*entry);
}

TrackEntry* AnimationState::SetAnimation(int trackIndex, std::string_view animationName, bool loop) {
    const std::string skeleton = m_data ? "'" + m_data->name + "'" : "without data";
    if (trackIndex < 0) {
        engine::Log::Error("animation " + std::string(animationName) + " not set: track " + std::to_string(trackIndex) +
                           " is negative (skeleton " + skeleton + ")");
        return nullptr;
    }
    // The lookup comes before anything is retired, so an unknown name leaves the current animation
    // playing.
    const AnimationData* animation = m_data ? m_data->FindAnimation(animationName) : nullptr;
    if (!animation) {
        engine::Log::Error("animation not found: " + std::string(animationName) + " (skeleton " + skeleton + ")");
        return nullptr;
    }
    Busy busy(*this);
    Retire(trackIndex);
    auto entry = std::make_unique<TrackEntry>();
    entry->m_trackIndex = trackIndex;
    entry->m_animation = animation;
    entry->loop = loop;
    TrackEntry* raw = entry.get();
    // Lower tracks not yet used become null slots: track 2 on an empty vector gives size 3.
    if (static_cast<int>(m_tracks.size()) <= trackIndex) m_tracks.resize(static_cast<std::size_t>(trackIndex) + 1);
    // A subscriber of onEnd may have set this track meanwhile; that entry ends now.
    Retire(trackIndex);
    m_tracks[static_cast<std::size_t>(trackIndex)] = std::move(entry);
    onStart.Emit(*raw);
    // If an onStart subscriber replaced the entry, it will be freed once the outermost Busy ends,
    // so the caller gets null instead.
    return StillCurrent(trackIndex, raw) ? raw : nullptr;
}

void AnimationState::ClearTrack(int trackIndex) {
    Busy busy(*this);
    Retire(trackIndex);
}

void AnimationState::ClearTracks() {
    Busy busy(*this);
    for (int i = 0; i < static_cast<int>(m_tracks.size()); ++i) Retire(i);
    m_tracks.clear();
}

void AnimationState::Update(float delta) {
    Busy busy(*this);
    delta = std::max(delta, 0.0f) * timeScale;
    // Only the entries current when the update begins advance in it.
    std::vector<std::pair<int, TrackEntry*>> entries;
    for (int i = 0; i < static_cast<int>(m_tracks.size()); ++i)
        if (TrackEntry* e = m_tracks[static_cast<std::size_t>(i)].get()) entries.emplace_back(i, e);
    // A subscriber called for one track may have ended the entry of a later one, so each is
    // checked before it is read.
    for (auto [index, entry] : entries)
        if (StillCurrent(index, entry)) Advance(index, entry, delta * std::max(entry->timeScale, 0.0f));
}

bool AnimationState::FireKeys(int trackIndex, TrackEntry* entry, double from, double to, bool inclusiveStart) {
    const AnimationData& animation = *entry->m_animation;  // kept alive by m_data or m_retiredData
    for (const EventKey& key : animation.events) {
        const double t = key.time;
        if (t > to) break;  // keys are sorted by time
        // The start is normally excluded because the previous update already fired keys at that
        // time; only an entry's first update includes it, so that a key at 0 fires.
        if (inclusiveStart ? t < from : t <= from) continue;
        Event event;
        event.data = m_data ? m_data->FindEvent(key.name) : nullptr;
        static const EventData unknown{};
        // A key without matching event data is still delivered, with empty data in place of null.
        if (!event.data) event.data = &unknown;
        event.time = key.time;
        event.intValue = key.intValue;
        event.floatValue = key.floatValue;
        event.stringValue = key.stringValue;
        onEvent.Emit(*entry, event);
        if (!StillCurrent(trackIndex, entry)) return false;
    }
    return true;
}

void AnimationState::Advance(int trackIndex, TrackEntry* entry, float delta) {
    const double duration = entry->m_animation->duration;
    const double from = entry->m_trackTime;
    const double to = from + delta;
    const bool first = !entry->m_applied;
    entry->m_applied = true;
    // Stored before any emit, so subscribers already see the advanced time.
    entry->m_trackTime = static_cast<float>(to);

    if (duration <= 0) {  // an instant: keys fire once, it completes at every update when looping
        if (first && !FireKeys(trackIndex, entry, 0, 0, true)) return;
        if (entry->loop || entry->m_completedLoops == 0) {
            ++entry->m_completedLoops;
            onComplete.Emit(*entry);
        }
        return;
    }
    if (!entry->loop) {
        if (entry->m_completedLoops > 0) return;  // holds its last frame
        // The end is capped at the duration: from 0.9 to 1.4 with a duration of 1 fires keys after
        // 0.9 up to 1, then completes once.
        if (!FireKeys(trackIndex, entry, from, std::min(to, duration), first)) return;
        if (to >= duration) {
            entry->m_completedLoops = 1;
            onComplete.Emit(*entry);
        }
        return;
    }
    // Loop k covers absolute times k*duration to (k+1)*duration; its keys fire in local time.
    long kStart = first ? 0 : static_cast<long>(std::floor(from / duration));
    const long kEnd = static_cast<long>(std::floor(to / duration));
    // After a huge step only the latest loops are played; the skipped ones fire no keys and are
    // not counted as completed.
    if (kEnd - kStart > kMaxLoopsPerUpdate) kStart = kEnd - kMaxLoopsPerUpdate;
    for (long k = kStart; k <= kEnd; ++k) {
        const double base = static_cast<double>(k) * duration;
        // With a duration of 1, going from 0.9 to 1.1 fires keys after 0.9 up to 1 in loop 0 and
        // completes it. Loop 1 then covers local times -0.1 to 0.1, so its key at 0 fires too.
        if (!FireKeys(trackIndex, entry, from - base, std::min(to - base, duration), first && k == 0)) return;
        const double end = base + duration;
        if (from < end && end <= to) {
            ++entry->m_completedLoops;
            onComplete.Emit(*entry);
            if (!StillCurrent(trackIndex, entry)) return;
        }
    }
}

}  // namespace brimble::skeleton
