#pragma once
// SkeletonEventTracker: forwards the named events of the skeletal animation on its object to
// script functions the scripts register.
//
// What it promises:
//   - When the component is created (Awake) it finds the SkeletonAnimation of its object and
//     subscribes HandleEvent to its event notification; when it is destroyed it unsubscribes,
//     releases every listener and empties the list. No listener outlives the component.
//   - The listeners keep their registration order without duplicates (equal function
//     references count as one); each event calls each of them with (event name, the
//     tracker's object). A listener removed during a delivery (or the tracker destroyed) is
//     not called after that; one added during a delivery first hears the next event.
//   - An empty reference (the scripts passed nil) is kept but skipped by delivery.
//   - A listener's error ends that event's delivery: the later listeners miss that event, and
//     the error is logged with its traceback through the host's guarded script call; the
//     animation's update goes on.
// Main thread only.
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/script/LuaFunctionRef.h"
#include "platform/skeleton/AnimationState.h"
#include "platform/skeleton/SkeletonAnimation.h"

namespace brimble {

class SkeletonEventTracker : public engine::Component {
public:
    ~SkeletonEventTracker() override;

    // Appends luafunc unless an equal reference is listed (then it is neither kept nor released).
    void AddEventListener(script::LuaFunctionRef luafunc);
    // Removes the first equal entry and releases luafunc; nothing when it is not listed.
    void RemoveEventListener(script::LuaFunctionRef luafunc);
    // The handler subscribed to the animation's event notification.
    void HandleEvent(skeleton::TrackEntry& trackEntry, const skeleton::Event& e);

    std::size_t listenerCount() const { return _eventListeners.size(); }

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void ReleaseAll();

    engine::WeakRef<skeleton::SkeletonAnimation> _skeletonAnimation;
    std::vector<script::LuaFunctionRef> _eventListeners;
    int m_subscription = 0;
};

}  // namespace brimble
