#pragma once
// SoundManager: the game's looping background music and its one-shot sound effects, with a
// cache of audio clips loaded from the built-in resources.
//
// What it promises:
//   - `audio`, the audio source of the manager host that plays the music, is looked up once
//     when the manager starts (the scene gives the host its source). Without one, music
//     operations do nothing.
//   - The clip cache (`sounds`, key = the resource path) is filled by Add and LoadAudioClip,
//     never replaces an entry and is never emptied. A path that finds no clip is looked up
//     again on every call.
//   - The switches "Brimble_BackSound" and "Brimble_SoundEffect" of the persistent store
//     are read on every call, never written: absent or exactly 1 means on, anything else off.
//     The scripts' settings screen writes them with Prefs.SetInt(key, 1 or 0) and Prefs.Save().
//   - PlayBacksound(name, true) leaves the music alone when the clip playing is the one cached
//     under the path `name` (no restart); any other path loops LoadAudioClip(name). PlayBacksound(_, false)
//     stops the music, removes the clip and runs the memory clean-up.
//   - Play(clip, position) plays the clip once at the position only while effects are on; it
//     does not use the music source.
//   - Nothing is logged and nothing throws. Main thread only.
#include <map>
#include <memory>
#include <string>

#include "framework/Base.h"
#include "platform/engine/Assets.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Math.h"

namespace brimble {

class SoundManager : public Manager {
public:
    static constexpr const char* BackSoundKey = "Brimble_BackSound";
    static constexpr const char* SoundEffectKey = "Brimble_SoundEffect";

    // Stores the clip under the key when the key is free and the clip is present.
    void Add(const std::string& key, std::shared_ptr<engine::AudioClip> clip);
    // The cached clip under the key, or null.
    std::shared_ptr<engine::AudioClip> Get(const std::string& key) const;
    // The cached clip, else the built-in resource at `path` (cached when found), or null.
    std::shared_ptr<engine::AudioClip> LoadAudioClip(const std::string& path);
    bool CanPlayBackSound() const;
    void PlayBacksound(const std::string& name, bool canPlay);
    bool CanPlaySoundEffect() const;
    void Play(const std::shared_ptr<engine::AudioClip>& clip, engine::Vector3 position);

    engine::AudioSource* audioSource() const { return audio.Get(); }
    const std::map<std::string, std::shared_ptr<engine::AudioClip>>& cache() const { return sounds; }

protected:
    void Start() override;

private:
    engine::WeakRef<engine::AudioSource> audio;
    std::map<std::string, std::shared_ptr<engine::AudioClip>> sounds;
};

// Placed on UI controls: hands a sound name to the scripts' sound system.
class SoundPlayer : public engine::Component {
public:
    // Calls the script function SoundSystem.PlaySoundOfName(soundName) through ScriptCall:
    // false when it did not run to its end (logged; ScriptCall::LastError() says why).
    bool PlaySound(const std::string& soundName);
};

}  // namespace brimble
