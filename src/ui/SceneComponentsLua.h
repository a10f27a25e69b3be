#pragma once
namespace brimble::script {
class LuaState;
}

namespace brimble {
// SkeletonEventTracker, Animator, ComicSequence with ComicPage, and LuaLocalize.
void BindSceneComponents(script::LuaState& lua);
// Their component registry names (and the audio and animator types of the engine), so that
// object templates can carry them.
void RegisterSceneComponentTypes();
}  // namespace brimble
