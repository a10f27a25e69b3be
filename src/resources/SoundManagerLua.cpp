/*
 * Exposes the audio source, the sound manager and the sound player to Lua as three classes, mostly
 * through small lambdas that forward to the C++ objects. A script loads a clip through the manager
 * and hands it back to the manager's Play, or sets it on a source it got from a game object. The
 * sound player runs the other way, from C++ into a script function.
 */
#include "resources/SoundManagerLua.h"

#include <stdexcept>

#include "framework/LuaBridge.h"
#include "framework/ScriptHost.h"
#include "platform/engine/Audio.h"
#include "platform/script/LuaState.h"
#include "resources/SoundManager.h"

namespace brimble {

using engine::AudioClip;
using engine::AudioSource;

// The lambdas capture nothing and work on the object the script passes in, so binding needs no
// manager or source to exist yet.
void BindSoundManager(script::LuaState& lua) {
    // Clip and volume are written through their setters so that a change reaches a clip already
    // playing, while loop is bound straight to the field. isPlaying has a getter only, so scripts
    // change it through Play and Stop.
    lua.Class<AudioSource>("AudioSource", "A component that plays one clip at a time.")
        .Property(
            "clip", [](AudioSource& s) { return s.clip(); },
            [](AudioSource& s, std::shared_ptr<AudioClip> c) { s.SetClip(std::move(c)); },
            "The clip it plays, or nil; setting another clip (or nil) stops it.")
        .Field("loop", &AudioSource::loop, "Whether the clip starts again when it ends.")
        .Property(
            "volume", [](AudioSource& s) { return s.volume; }, [](AudioSource& s, float v) { s.SetVolume(v); },
            "0 to 1 (clamped when mixed); a change applies at once to the clip playing.")
        .Property(
            "isPlaying", [](AudioSource& s) { return s.isPlaying(); }, "Whether it is playing.")
        .Method(
            "Play", [](AudioSource& s) { s.Play(); }, "source:Play(): the clip from its start; nothing without a clip.")
        .Method(
            "Stop", [](AudioSource& s) { s.Stop(); }, "source:Stop(): stops playing.")
        .Function("Get", &ComponentOf<AudioSource>, "AudioSource.Get(gameObject): the object's audio source, or nil.");

    // Add, Get and the cache itself are not bound: a script fills the cache only by loading a
    // path. Play takes a clip, not a path, so an effect needs LoadAudioClip first.
    lua.Class<SoundManager>("SoundManager", "Music and sound effects: AppFacade.Instance:GetManager(\"SoundManager\").")
        .Method(
            "LoadAudioClip", [](SoundManager& m, const std::string& path) { return m.LoadAudioClip(path); },
            "mgr:LoadAudioClip(path): the clip at the built-in resource path (cached), or nil.")
        .Method(
            "CanPlayBackSound", [](SoundManager& m) { return m.CanPlayBackSound(); },
            "mgr:CanPlayBackSound(): the store's \"Brimble_BackSound\" is absent or 1.")
        .Method(
            "CanPlaySoundEffect", [](SoundManager& m) { return m.CanPlaySoundEffect(); },
            "mgr:CanPlaySoundEffect(): the store's \"Brimble_SoundEffect\" is absent or 1.")
        .Method(
            "PlayBacksound", [](SoundManager& m, const std::string& name, bool canPlay) { m.PlayBacksound(name, canPlay); },
            "mgr:PlayBacksound(path, canPlay): loops the music at path (not restarted when it "
            "already plays), or with canPlay false stops the music and frees memory.")
        .Method(
            "Play",
            [](SoundManager& m, std::shared_ptr<AudioClip> clip, engine::Vector3 position) { m.Play(clip, position); },
            "mgr:Play(clip, position): the clip once at the world position, when effects are on.");
    // Only the manager is registered here; the two components are reached through their own Get
    // functions.
    ScriptObjectTypes::Register<SoundManager>();

    // PlaySound reports failure as false, which a script could overlook, so the lambda turns it
    // into an exception. LastError is read straight after the failed call, before another script
    // call can change it.
    lua.Class<SoundPlayer>("SoundPlayer", "A component that plays named sounds through the scripts' SoundSystem.")
        .Method(
            "PlaySound",
            [](SoundPlayer& p, const std::string& name) {
                // The calling script sees the failure as an error of its own.
                if (!p.PlaySound(name)) throw std::runtime_error(ScriptCall::LastError());
            },
            "player:PlaySound(name): calls SoundSystem.PlaySoundOfName(name); raises its errors.")
        .Function("Get", &ComponentOf<SoundPlayer>, "SoundPlayer.Get(gameObject): the object's sound player, or nil.");
}

}  // namespace brimble
