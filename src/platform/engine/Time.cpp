/*
 * Forwards each call to the one Engine instance and keeps no state here, so a scale set through
 * SetTimeScale is what timeScale() reads next.
 */
#include "platform/engine/Time.h"

#include "platform/engine/Engine.h"

namespace brimble::engine {

float Time::deltaTime() { return Engine::Instance().deltaTime; }
float Time::unscaledDeltaTime() { return Engine::Instance().unscaledDeltaTime; }
double Time::time() { return Engine::Instance().time; }
double Time::unscaledTime() { return Engine::Instance().unscaledTime; }
float Time::timeScale() { return Engine::Instance().timeScale; }
// A negative scale is stored as 0: -0.5 becomes 0, 1.5 stays.
void Time::SetTimeScale(float scale) { Engine::Instance().timeScale = scale < 0 ? 0 : scale; }
int64_t Time::frameCount() { return Engine::Instance().frameCount; }
double Time::realtimeSinceStartup() { return Engine::Instance().realtimeSinceStartup(); }

}  // namespace brimble::engine
