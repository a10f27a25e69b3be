/*
 * Ties an AnimationState to the component's life: Awake starts the initial animation, Update
 * advances it.
 */
#include "platform/skeleton/SkeletonAnimation.h"

#include "platform/engine/Time.h"

namespace brimble::skeleton {

SkeletonAnimation::SkeletonAnimation(std::shared_ptr<const SkeletonData> data) : m_state(std::move(data)) {}

void SkeletonAnimation::SetSkeletonData(std::shared_ptr<const SkeletonData> data) { m_state.SetData(std::move(data)); }

void SkeletonAnimation::Awake() {
    if (!initialAnimation.empty()) m_state.SetAnimation(0, initialAnimation, initialLoop);
}

// The state multiplies this by its own timeScale, so 0.5 here and 2 there cancel out.
void SkeletonAnimation::Update() { m_state.Update(engine::Time::deltaTime() * timeScale); }

}  // namespace brimble::skeleton
