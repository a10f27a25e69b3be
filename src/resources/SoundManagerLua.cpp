#include "resources/SoundManagerLua.h"

#include "framework/LuaBridge.h"
#include "platform/engine/Audio.h"
#include "platform/script/LuaState.h"
#include "resources/SoundManager.h"

namespace brimble {

using engine::AudioClip;
using engine::AudioSource;

void BindSoundManager(script::LuaState& lua) {
    lua.Class<AudioSource>("AudioSource")
        // The clip it plays, or nil; setting another clip (or nil) stops it.
        .Property("clip", [](AudioSource& s) { return s.clip(); },
                  [](AudioSource& s, std::shared_ptr<AudioClip> c) { s.SetClip(std::move(c)); })
        .Field("loop", &AudioSource::loop)
        // 0 to 1.
        .Field("volume", &AudioSource::volume)
        .Property("isPlaying", [](AudioSource& s) { return s.isPlaying(); })
        // source:Play(): the clip from its start; nothing without a clip.
        .Method("Play", [](AudioSource& s) { s.Play(); })
        .Method("Stop", [](AudioSource& s) { s.Stop(); })
        // AudioSource.Get(gameObject): the object's audio source, or nil.
        .Function("Get", &ComponentOf<AudioSource>);

    lua.Class<SoundManager>("SoundManager")
        // mgr:LoadAudioClip(path): the clip at the built-in resource path (cached), or nil.
        .Method("LoadAudioClip", [](SoundManager& m, const std::string& path) { return m.LoadAudioClip(path); })
        // mgr:CanPlayBackSound(): the store's "Brimble_BackSound" is absent or 1.
        .Method("CanPlayBackSound", [](SoundManager& m) { return m.CanPlayBackSound(); })
        // mgr:CanPlaySoundEffect(): the store's "Brimble_SoundEffect" is absent or 1.
        .Method("CanPlaySoundEffect", [](SoundManager& m) { return m.CanPlaySoundEffect(); })
        // mgr:PlayBacksound(path, canPlay): loops the music at path (not restarted when it
        // already plays), or with canPlay false stops the music and frees memory.
        .Method("PlayBacksound",
                [](SoundManager& m, const std::string& name, bool canPlay) { m.PlayBacksound(name, canPlay); })
        // mgr:Play(clip, position): the clip once at the world position, when effects are on.
        .Method("Play", [](SoundManager& m, std::shared_ptr<AudioClip> clip, engine::Vector3 position) {
            m.Play(clip, position);
        });
    ScriptObjectTypes::Register<SoundManager>();

    lua.Class<SoundPlayer>("SoundPlayer")
        // player:PlaySound(name): calls SoundSystem.PlaySoundOfName(name); raises its errors.
        .Method("PlaySound", [](SoundPlayer& p, const std::string& name) { p.PlaySound(name); })
        // SoundPlayer.Get(gameObject): the object's sound player, or nil.
        .Function("Get", &ComponentOf<SoundPlayer>);
}

}  // namespace brimble
