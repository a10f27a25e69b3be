#pragma once
// Audio: the mixer behind audio sources and one-shot sounds, over SDL2_mixer.
//
// The device is opened on first use (or by Open) in one fixed format, 44100 Hz, 16-bit,
// stereo, so decoded clips stay valid when it is closed and opened again. The driver is
// SDL's choice, or the one SDL_AUDIODRIVER names; when no device can be opened (a server, CI)
// the dummy driver is used instead, which mixes and discards. SDL_AUDIODRIVER=disk with
// SDL_DISKAUDIOFILE writes the mixed output to that file (raw 16-bit stereo samples), which
// is how tests listen. The log says which driver is in use:
//   "audio: driver dummy, 44100 Hz, 2 channels"
//
// Clips are decoded (WAV, Ogg Vorbis, and what else the mixer reads) on first play and the
// decoded samples kept with the clip, so unloading an unused clip frees them. A clip that
// is still sounding keeps its samples until it ends (released by ReleaseFinished, which the
// unloading of unused assets runs first).
//
// One-shot sounds at a world position (PlayClipAtPoint) are placed relative to the listener:
// the position of the first enabled AudioListener, or the origin when there is none.
//   distance d = |source - listener|
//   gain = 1 for d <= MinDistance, falling linearly to 0 at MaxDistance
//   pan  = (source.x - listener.x) / d, in -1 (left) .. 1 (right), scaled by d / MinDistance
//          below MinDistance so that a sound at the listener is centred
//   left = volume x gain x min(1, 1 - pan), right = volume x gain x min(1, 1 + pan)
//
// What it promises: nothing here throws; a clip that cannot be decoded logs one warning
// (naming the clip and the mixer's reason) and plays nothing; with every channel busy a new
// sound is dropped. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/Assets.h"
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace brimble::engine {

// What a playing sound is known by: its channel and the serial of that play, so that a
// source never stops or asks about a later sound that reuses the channel.
struct AudioTicket {
    int channel = -1;
    uint64_t serial = 0;
};

class Audio {
public:
    static constexpr int Frequency = 44100;
    static constexpr int Channels = 2;
    static constexpr int MixChannels = 32;  // sounds that can play at once

    static inline float MinDistance = 1;
    static inline float MaxDistance = 500;

    // Opens the device if it is not open; false (logged) when not even the dummy driver works.
    static bool Open();
    // Stops every sound and closes the device (a disk driver's file is then complete).
    static void Close();
    static bool IsOpen();
    // The SDL driver in use ("dummy", "disk", "pulseaudio", ...); empty when closed.
    static std::string DriverName();

    // Decodes the clip if it is not decoded yet; false (one warning) when it cannot be.
    static bool Decode(AudioClip& clip);

    // Plays the clip once at a world position (see above). Null clips are ignored.
    static AudioTicket PlayClipAtPoint(const std::shared_ptr<AudioClip>& clip, Vector3 position, float volume = 1);
    // Plays the clip on a free channel, looping or once, with volume 0..1 and pan -1..1.
    static AudioTicket Play(const std::shared_ptr<AudioClip>& clip, bool loop, float volume, float pan);
    static bool IsPlaying(const AudioTicket& ticket);
    static void Stop(const AudioTicket& ticket);
    // Sets the volume (0 to 1, clamped) of a sound that is still playing; nothing otherwise.
    static void SetVolume(const AudioTicket& ticket, float volume);
    // Sounds playing now.
    static int PlayingCount();

    static Vector3 ListenerPosition();
    // The gain and pan of a sound at `source` heard from `listener` (see above).
    static void Spatialize(Vector3 source, Vector3 listener, float& gain, float& pan);

    // Lets go of the decoded samples that finished sounds held; returns how many.
    static int ReleaseFinished();
};

// Marks the object whose position one-shot sounds are heard from.
class AudioListener : public Component {
protected:
    void OnEnable() override;
    void OnDisable() override;
};

// Plays one clip, looping or once. Stops when disabled or destroyed.
//
//   auto* source = object->AddComponent<AudioSource>();
//   source->SetClip(clip); source->loop = true; source->Play();
class AudioSource : public Component {
public:
    const std::shared_ptr<AudioClip>& clip() const { return m_clip; }
    // Setting a different clip (or none) stops what is playing.
    void SetClip(std::shared_ptr<AudioClip> clip);
    bool loop = false;
    float volume = 1;
    bool playOnAwake = false;
    // Sets `volume` and applies it to the clip playing now (a fade, a volume slider).
    void SetVolume(float value);

    // Starts the clip from its beginning (restarting it when it plays); nothing without a clip.
    void Play();
    void Stop();
    bool isPlaying() const;
    // How many times Play has started the clip (a restart counts again).
    int playCount() const { return m_playCount; }

protected:
    void Awake() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    std::shared_ptr<AudioClip> m_clip;
    AudioTicket m_ticket;
    int m_playCount = 0;
};

// Registers AudioSource (fields clip, loop, volume, playOnAwake) and AudioListener with the
// component registry.
void RegisterAudioTypes();

}  // namespace brimble::engine
