/*
 * Plays sounds on SDL_mixer channels from one state object that the static Audio calls share. A
 * play request decodes its clip if needed, which opens the device if needed, then takes an idle
 * channel and records a new serial and a share of the samples in that channel's slot. The ticket
 * returned carries channel and serial, and later calls act only while both still match a sounding
 * slot. AudioSource keeps one ticket and clears it when it stops; enabled listeners add themselves
 * to the shared list that places one-shot sounds.
 */
#include "platform/engine/Audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Transform.h"

namespace brimble::engine {

// Held through shared_ptr by the clip and by the slots that play it, so the chunk goes with the
// last holder. A copy by value would free the chunk twice.
struct AudioSamples {
    Mix_Chunk* chunk = nullptr;
    ~AudioSamples() {
        // Freeing a chunk halts the channels that play it; the samples are only freed when
        // no channel holds them (see ChannelState), so this halts nothing audible.
        if (chunk) Mix_FreeChunk(chunk);
    }
};

namespace {

struct ChannelState {
    uint64_t serial = 0;
    std::shared_ptr<AudioSamples> samples;  // kept while the channel may sound
};

struct Mixer {
    bool open = false;
    std::string driver;
    // Starts above the 0 of an unused slot and is not reset by Close, so a ticket from before a
    // close cannot match a sound played after reopening.
    uint64_t nextSerial = 1;
    std::vector<ChannelState> channels;
    std::vector<WeakRef<AudioListener>> listeners;
};

Mixer& State() {
    static Mixer mixer;
    return mixer;
}

// Starts SDL's audio with the driver SDL chooses (SDL_AUDIODRIVER when set), or with the
// dummy driver, and opens the mixer on it.
bool InitDriver(bool dummy) {
    // Override priority beats an SDL_AUDIODRIVER set in the environment; the reset below lets a
    // later Open try the normal choice again.
    if (dummy) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (dummy) SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (!ok) return false;
    // The final 0 allows no change of format: SDL converts for the hardware, and the mixer keeps
    // the fixed format that decoded clips rely on.
    if (Mix_OpenAudioDevice(Audio::Frequency, AUDIO_S16SYS, Audio::Channels, 1024, nullptr, 0) != 0) {
        // Undoes the init above, so the next attempt can start with another driver.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

// True when the machine shows no sign of a sound device or sound server. Probing the
// drivers there only makes the sound libraries print their own errors on stderr.
bool NoSoundDevice() {
    // A driver or server named in the environment counts as a sign of sound, so the normal start
    // is tried.
    if (SDL_getenv("SDL_AUDIODRIVER") || SDL_getenv("PULSE_SERVER")) return false;
    std::error_code ec;
    if (std::filesystem::exists("/dev/snd", ec)) return false;
    if (const char* run = SDL_getenv("XDG_RUNTIME_DIR")) {
        const std::filesystem::path dir(run);
        if (std::filesystem::exists(dir / "pulse" / "native", ec) || std::filesystem::exists(dir / "pipewire-0", ec))
            return false;
    }
    return true;
}

// The range check comes first because Close empties the slots while tickets live on. A ticket for
// channel 3 with serial 7 is stale once slot 3 holds serial 8.
bool Playing(const Mixer& m, const AudioTicket& t) {
    if (!m.open || t.channel < 0 || t.channel >= static_cast<int>(m.channels.size())) return false;
    return m.channels[static_cast<std::size_t>(t.channel)].serial == t.serial && Mix_Playing(t.channel) != 0;
}

}  // namespace

bool Audio::Open() {
    Mixer& m = State();
    if (m.open) return true;
    if (NoSoundDevice()) {
        if (!InitDriver(true)) {
            Log::Error(std::string("audio: no sound device and the dummy driver failed: ") + SDL_GetError());
            return false;
        }
        Log::Warning("audio: no sound device; sounds are mixed and discarded");
    } else if (!InitDriver(false)) {
        // Copied now because the dummy attempt may overwrite SDL's error text.
        const std::string reason = SDL_GetError();
        if (!InitDriver(true)) {
            Log::Error("audio: no device (" + reason + ") and the dummy driver failed: " + SDL_GetError());
            return false;
        }
        Log::Warning("audio: no device (" + reason + "); sounds are mixed and discarded");
    }
    Mix_Init(MIX_INIT_OGG);
    m.open = true;
    const char* name = SDL_GetCurrentAudioDriver();
    m.driver = name ? name : "";
    Mix_AllocateChannels(MixChannels);
    // One slot per mixer channel, with the same index; Play and ReleaseFinished take their channel
    // count from this vector.
    m.channels.assign(MixChannels, ChannelState{});
    Log::Info("audio: driver " + m.driver + ", " + std::to_string(Frequency) + " Hz, " + std::to_string(Channels) +
              " channels");
    return true;
}

void Audio::Close() {
    Mixer& m = State();
    if (!m.open) return;
    // Halting comes before the slots drop their samples, as a slot may be the last holder of a
    // chunk.
    Mix_HaltChannel(-1);
    m.channels.clear();
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m.open = false;
    m.driver.clear();
}

bool Audio::IsOpen() { return State().open; }
std::string Audio::DriverName() { return State().driver; }

bool Audio::Decode(AudioClip& clip) {
    if (clip.decoded) return true;
    // The mixer converts a clip to the open device's format while loading, so the device must be
    // open first.
    if (!Open()) return false;
    if (clip.bytes.empty()) {
        Log::Warning("audio: clip " + clip.name() + " has no sound data");
        return false;
    }
    // Reads the clip's bytes in place without a copy; they must stay unchanged until the stream is
    // closed.
    SDL_RWops* rw = SDL_RWFromConstMem(clip.bytes.data(), static_cast<int>(clip.bytes.size()));
    // The stream is closed here: the mixer does not close it on every failure.
    Mix_Chunk* chunk = rw ? Mix_LoadWAV_RW(rw, 0) : nullptr;
    if (rw) SDL_RWclose(rw);
    if (!chunk) {
        Log::Warning("audio: clip " + clip.name() + " (" + (clip.format.empty() ? "?" : clip.format) +
                     ") cannot be decoded: " + Mix_GetError());
        return false;
    }
    auto samples = std::make_shared<AudioSamples>();
    samples->chunk = chunk;
    clip.decoded = std::move(samples);
    return true;
}

AudioTicket Audio::Play(const std::shared_ptr<AudioClip>& clip, bool loop, float volume, float pan) {
    if (!clip || clip->destroyed() || !Decode(*clip)) return {};
    Mixer& m = State();
    // Idle slots give up their old samples before one of them is reused.
    ReleaseFinished();
    int channel = -1;
    for (int c = 0; c < static_cast<int>(m.channels.size()); ++c)
        if (!Mix_Playing(c)) {
            channel = c;
            break;
        }
    if (channel < 0) return {};  // every channel busy: the sound is dropped
    // Clamping would let NaN through to the rounding below, so a volume that is not finite becomes
    // silence.
    volume = std::clamp(std::isfinite(volume) ? volume : 0.0f, 0.0f, 1.0f);
    pan = std::clamp(std::isfinite(pan) ? pan : 0.0f, -1.0f, 1.0f);
    // Pan only lowers the far side: 0.5 gives left 128 and right 255.
    const auto left = static_cast<Uint8>(std::lround(255 * std::min(1.0f, 1 - pan)));
    const auto right = static_cast<Uint8>(std::lround(255 * std::min(1.0f, 1 + pan)));
    Mix_SetPanning(channel, left, right);  // 255/255 removes the effect
    Mix_Volume(channel, static_cast<int>(std::lround(volume * MIX_MAX_VOLUME)));
    // The mixer counts extra loops: -1 repeats without end, 0 plays once. The slot is filled only
    // after a successful start, so a failed one holds no samples.
    if (Mix_PlayChannel(channel, clip->decoded->chunk, loop ? -1 : 0) < 0) return {};
    ChannelState& state = m.channels[static_cast<std::size_t>(channel)];
    state.serial = m.nextSerial++;
    state.samples = clip->decoded;
    return AudioTicket{channel, state.serial};
}

AudioTicket Audio::PlayClipAtPoint(const std::shared_ptr<AudioClip>& clip, Vector3 position, float volume) {
    float gain = 0, pan = 0;
    Spatialize(position, ListenerPosition(), gain, pan);
    return Play(clip, false, volume * gain, pan);
}

bool Audio::IsPlaying(const AudioTicket& ticket) { return Playing(State(), ticket); }

void Audio::Stop(const AudioTicket& ticket) {
    Mixer& m = State();
    if (!Playing(m, ticket)) return;
    Mix_HaltChannel(ticket.channel);
    m.channels[static_cast<std::size_t>(ticket.channel)].samples.reset();
}

void Audio::SetVolume(const AudioTicket& ticket, float volume) {
    if (!Playing(State(), ticket)) return;
    volume = std::clamp(std::isfinite(volume) ? volume : 0.0f, 0.0f, 1.0f);
    Mix_Volume(ticket.channel, static_cast<int>(std::lround(volume * MIX_MAX_VOLUME)));
}

int Audio::PlayingCount() { return State().open ? Mix_Playing(-1) : 0; }

// Counts slots, not clips: one clip that finished on two channels counts twice. With the device
// closed there are no slots and the result is 0.
int Audio::ReleaseFinished() {
    Mixer& m = State();
    int released = 0;
    for (int c = 0; c < static_cast<int>(m.channels.size()); ++c) {
        auto& state = m.channels[static_cast<std::size_t>(c)];
        if (state.samples && !Mix_Playing(c)) {
            state.samples.reset();
            ++released;
        }
    }
    return released;
}

Vector3 Audio::ListenerPosition() {
    // The list is in order of enabling; references to listeners that are gone are skipped.
    for (const auto& ref : State().listeners)
        if (AudioListener* l = ref.Get()) return l->transform().position();
    return {};
}

void Audio::Spatialize(Vector3 source, Vector3 listener, float& gain, float& pan) {
    const Vector3 d = source - listener;
    const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Keeps the divisor of the pan above zero, and the far limit from falling below the near one.
    const float minD = std::max(MinDistance, 1e-6f);
    const float maxD = std::max(MaxDistance, minD);
    if (!std::isfinite(distance)) {
        gain = 0;
        pan = 0;
        return;
    }
    // The middle case avoids dividing by zero when both limits are equal. With limits 1 and 500, a
    // distance of 250.5 gives 1 - 249.5 / 499 = 0.5.
    gain = distance <= minD ? 1.0f : maxD <= minD ? 0.0f : std::clamp(1 - (distance - minD) / (maxD - minD), 0.0f, 1.0f);
    pan = distance > 0 ? std::clamp(d.x / distance, -1.0f, 1.0f) * std::min(1.0f, distance / minD) : 0.0f;
}

void AudioListener::OnEnable() { State().listeners.emplace_back(this); }

void AudioListener::OnDisable() {
    // Also sweeps out references whose listener no longer exists.
    std::erase_if(State().listeners, [this](const WeakRef<AudioListener>& r) { return !r.Get() || r.Get() == this; });
}

void AudioSource::SetClip(std::shared_ptr<AudioClip> clip) {
    // Setting the same clip again leaves a playing sound alone.
    if (clip == m_clip) return;
    Stop();
    m_clip = std::move(clip);
}

void AudioSource::Play() {
    // Runs before the checks, so Play on a source without a clip or not active still ends the old
    // sound.
    Stop();
    if (!m_clip || !isActiveAndEnabled()) return;
    m_ticket = Audio::Play(m_clip, loop, volume, 0);
    // A sound that was dropped or failed to decode returns channel -1 and is not counted.
    if (m_ticket.channel >= 0) ++m_playCount;
}

void AudioSource::SetVolume(float value) {
    // The field keeps the value as given, even when nothing plays; clamping happens only on the
    // way to the mixer.
    volume = value;
    Audio::SetVolume(m_ticket, volume);
}

void AudioSource::Stop() {
    Audio::Stop(m_ticket);
    m_ticket = {};
}

bool AudioSource::isPlaying() const { return Audio::IsPlaying(m_ticket); }

void AudioSource::Awake() {
    if (playOnAwake) Play();
}
void AudioSource::OnDisable() { Stop(); }
void AudioSource::OnDestroy() { Stop(); }

void RegisterAudioTypes() {
    // The clip goes through SetClip rather than a plain field, so replacing it stops the old
    // sound.
    ComponentRegistry::Instance()
        .Register<AudioSource>("AudioSource")
        .Property<std::shared_ptr<AudioClip>>(
            "clip", [](AudioSource& s, std::shared_ptr<AudioClip> c) { s.SetClip(std::move(c)); },
            [](const AudioSource& s) { return s.clip(); })
        .Field("loop", &AudioSource::loop)
        .Field("volume", &AudioSource::volume)
        .Field("playOnAwake", &AudioSource::playOnAwake);
    ComponentRegistry::Instance().Register<AudioListener>("AudioListener");
}

}  // namespace brimble::engine
