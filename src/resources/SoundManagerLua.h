#pragma once
namespace brimble::script {
class LuaState;
}

namespace brimble {
// AudioSource, SoundManager (its five script operations) and SoundPlayer.
void BindSoundManager(script::LuaState& lua);
}  // namespace brimble
