#pragma once
// SkeletonAnimation: the component that plays a skeleton's animations on a scene object.
//
// It owns an AnimationState (state()) over its skeleton data and advances it in every Update
// by the engine's scaled frame time × timeScale, so animations and their events follow the
// frame loop (and the manual clock in tests). When the component is created (Awake) with an
// initialAnimation set, that animation starts on track 0 with initialLoop.
//
//   auto* logo = object->AddComponent<SkeletonAnimation>(data);
//   logo->state().SetAnimation(0, "Loading", true);
//   logo->state().onComplete.Subscribe([](TrackEntry& e) { ... });
//
// The state exists from construction, so subscribing and setting animations work before the
// object is active; nothing advances while the component is inactive or disabled.
// Exceptions thrown by subscribers during the frame's advance reach the engine, which logs
// them; the state stays consistent.
#include <memory>
#include <string>

#include "platform/engine/Component.h"
#include "platform/skeleton/AnimationState.h"
#include "platform/skeleton/SkeletonData.h"

namespace brimble::skeleton {

class SkeletonAnimation : public engine::Component {
public:
    explicit SkeletonAnimation(std::shared_ptr<const SkeletonData> data = nullptr);

    std::string initialAnimation;
    bool initialLoop = false;
    float timeScale = 1;

    // Replaces the skeleton data; every track ends (onEnd is reported).
    void SetSkeletonData(std::shared_ptr<const SkeletonData> data);
    const std::shared_ptr<const SkeletonData>& skeletonData() const { return m_state.data(); }

    AnimationState& state() { return m_state; }
    const AnimationState& state() const { return m_state; }

protected:
    void Awake() override;
    void Update() override;

private:
    AnimationState m_state;
};

}  // namespace brimble::skeleton
