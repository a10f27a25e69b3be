/*
 * Plays one looping music track on a held audio source and one-shot effects through the engine's
 * point playback. PlayBacksound loads through LoadAudioClip, which fills the map that its
 * same-track test then reads with Get. Music takes the caller's canPlay as the decision, whereas
 * Play reads its own switch.
 */
#include "resources/SoundManager.h"

#include "framework/Util.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Prefs.h"
#include "platform/engine/Resources.h"

namespace brimble {

using engine::AudioClip;

void SoundManager::Start() { audio = gameObject()->GetComponent<engine::AudioSource>(); }

void SoundManager::Add(const std::string& key, std::shared_ptr<AudioClip> clip) {
    if (!clip || sounds.count(key)) return;
    sounds.emplace(key, std::move(clip));
}

std::shared_ptr<AudioClip> SoundManager::Get(const std::string& key) const {
    auto it = sounds.find(key);
    return it == sounds.end() ? nullptr : it->second;
}

std::shared_ptr<AudioClip> SoundManager::LoadAudioClip(const std::string& path) {
    if (auto clip = Get(path)) return clip;
    auto clip = engine::Resources::LoadAudioClip(path);
    Add(path, clip);
    return clip;
}

bool SoundManager::CanPlayBackSound() const { return engine::Prefs::GetInt(BackSoundKey, 1) == 1; }
bool SoundManager::CanPlaySoundEffect() const { return engine::Prefs::GetInt(SoundEffectKey, 1) == 1; }

void SoundManager::PlayBacksound(const std::string& name, bool canPlay) {
    engine::AudioSource* source = audio.Get();
    if (!source) return;
    // The same music is the clip cached under this very path; a clip whose name merely occurs
    // in the path ("main" in "Sound/main_battle") is another track and is switched.
    const auto& current = source->clip();
    // A source without a clip must not count as the same track: Get returns null for a path not
    // yet cached, and two nulls would compare equal.
    const bool same = current && Get(name) == current;
    if (canPlay && same) return;
    if (canPlay) {
        source->loop = true;
        source->SetClip(LoadAudioClip(name));
        source->Play();
        return;
    }
    source->Stop();
    // With the clip taken off, a later call for the same path fails the same-track test and starts
    // the music again. The map still holds its reference through the clean-up.
    source->SetClip(nullptr);
    Util::ClearMemory();
}

void SoundManager::Play(const std::shared_ptr<AudioClip>& clip, engine::Vector3 position) {
    if (!CanPlaySoundEffect()) return;
    engine::Audio::PlayClipAtPoint(clip, position);
}

bool SoundPlayer::PlaySound(const std::string& soundName) {
    return Util::CallMethod("SoundSystem", "PlaySoundOfName", {ScriptValue(soundName)});
}

}  // namespace brimble
