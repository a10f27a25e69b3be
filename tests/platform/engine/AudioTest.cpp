#include "platform/engine/Audio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AssetFixtures.h"
#include "AudioCapture.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Resources.h"

using namespace brimble::engine;
using namespace brimble::testing;  // the asset fixtures

namespace {

std::shared_ptr<AudioClip> Clip(const std::string& name, std::vector<uint8_t> bytes, const char* ext = ".wav") {
    std::string error;
    auto clip = AudioClip::FromSoundBytes(name, ext, std::move(bytes), error);
    EXPECT_TRUE(clip) << error;
    return clip;
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override { Engine::Reset(); }
    void TearDown() override {
        Engine::Reset();
        Audio::Close();
    }
};

}  // namespace

TEST_F(AudioTest, WithoutADeviceTheDummyDriverMixesAndTheLogSaysSo) {
    LogRecorder log;
    Audio::Close();
    ASSERT_TRUE(Audio::Open());
    EXPECT_EQ(Audio::DriverName(), "dummy");
    EXPECT_TRUE(log.Contains("audio: driver dummy, 44100 Hz, 2 channels"));

    // A driver that does not exist falls back to the dummy one, with a warning.
    Audio::Close();
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_TRUE(Audio::Open());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(Audio::DriverName(), "dummy");
    EXPECT_TRUE(log.Contains("audio: no device"));
}

TEST_F(AudioTest, SourcePlaysLoopsStopsAndStopsWithItsObject) {
    auto* object = GameObject::Create("Music");
    auto* source = object->AddComponent<AudioSource>();
    source->Play();  // no clip: nothing
    EXPECT_FALSE(source->isPlaying());

    source->SetClip(Clip("short", ToneWav(440, 0.05)));
    source->loop = true;
    source->Play();
    EXPECT_TRUE(source->isPlaying());
    AudioCapture::Listen(150);  // three times the clip's length: a looping clip goes on
    EXPECT_TRUE(source->isPlaying());
    source->Stop();
    EXPECT_FALSE(source->isPlaying());

    source->loop = false;
    source->Play();
    EXPECT_TRUE(AudioCapture::ListenUntil([&] { return !source->isPlaying(); })) << "a clip played once ends";

    source->loop = true;
    source->Play();
    source->SetClip(Clip("other", ToneWav(220, 0.05)));  // another clip stops the old one
    EXPECT_FALSE(source->isPlaying());
    source->Play();
    object->SetActive(false);
    EXPECT_FALSE(source->isPlaying());
    object->SetActive(true);
    source->Play();
    GameObject::DestroyImmediate(object);
    EXPECT_EQ(Audio::PlayingCount(), 0);
}

TEST_F(AudioTest, ClipThatCannotBeDecodedWarnsOncePerTryAndPlaysNothing) {
    LogRecorder log;
    auto clip = std::make_shared<AudioClip>("noise");
    clip->format = "ogg";
    clip->bytes = {'O', 'g', 'g', 'S', 1, 2, 3};
    EXPECT_FALSE(Audio::Play(clip, false, 1, 0).channel >= 0);
    EXPECT_TRUE(log.Contains("audio: clip noise (ogg) cannot be decoded"));
    EXPECT_EQ(Audio::PlayingCount(), 0);
}

TEST_F(AudioTest, SpatializeFollowsTheDocumentedRolloffAndPan) {
    struct Case {
        Vector3 source;
        float gain, pan;
    } cases[] = {
        {{0, 0, 0}, 1, 0},                  // at the listener: full and centred
        {{0.5f, 0, 0}, 1, 0.5f},            // inside MinDistance: pan scaled by the distance
        {{10, 0, 0}, 1 - 9.0f / 499, 1},    // to the right
        {{-250.5f, 0, 0}, 0.5f, -1},        // half way to MaxDistance, on the left
        {{0, 0, 100}, 1 - 99.0f / 499, 0},  // straight ahead
        {{0, 600, 0}, 0, 0},                // beyond MaxDistance: silent
    };
    for (const auto& c : cases) {
        float gain = -1, pan = -2;
        Audio::Spatialize(c.source, {}, gain, pan);
        EXPECT_NEAR(gain, c.gain, 1e-4) << c.source.x << "," << c.source.y << "," << c.source.z;
        EXPECT_NEAR(pan, c.pan, 1e-4) << c.source.x << "," << c.source.y << "," << c.source.z;
    }
    // The listener's own position counts.
    auto* ears = GameObject::Create("Ears");
    ears->AddComponent<AudioListener>();
    ears->transform().SetPosition({100, 0, 0});
    EXPECT_EQ(Audio::ListenerPosition(), (Vector3{100, 0, 0}));
    ears->SetActive(false);
    EXPECT_EQ(Audio::ListenerPosition(), (Vector3{}));
}

TEST_F(AudioTest, CapturedMixHasTheClipsFrequencyAndTheSoundsPlace) {
    AudioCapture capture;
    auto* source = GameObject::Create("Music")->AddComponent<AudioSource>();
    source->SetClip(Clip("tone", ToneWav(440, 1.0)));
    source->Play();
    AudioCapture::Listen(300);
    source->Stop();
    // A one-shot far to the right: only the right channel hears it.
    Audio::PlayClipAtPoint(Clip("right", ToneWav(1000, 0.2)), {200, 0, 0});
    AudioCapture::Listen(300);
    capture.Finish();

    ASSERT_GT(capture.left.size(), 44100u / 4);
    // The left channel hears only the music (the one-shot is panned fully right).
    EXPECT_NEAR(AudioCapture::Frequency(capture.left), 440, 440 * 0.02);
    EXPECT_GT(AudioCapture::Peak(capture.left), 8000);
    // The last tenth of a second of the right channel is the one-shot, unheard on the left.
    std::size_t end = capture.right.size();
    while (end > 0 && std::abs(int(capture.right[end - 1])) < 200) --end;
    ASSERT_GT(end, 4410u);
    const std::vector<int16_t> tailRight(capture.right.begin() + long(end) - 4410, capture.right.begin() + long(end));
    const std::vector<int16_t> tailLeft(capture.left.begin() + long(end) - 4410, capture.left.begin() + long(end));
    EXPECT_NEAR(AudioCapture::Frequency(tailRight), 1000, 1000 * 0.02);
    EXPECT_LT(AudioCapture::Peak(tailLeft), 200);
}

// A fade or a volume slider: a volume set while the clip plays is heard at once, not only at
// the next Play. The captured mix is four times quieter after the change.
TEST_F(AudioTest, AVolumeSetWhileTheClipPlaysIsHeardAtOnce) {
    AudioCapture capture;
    auto* source = GameObject::Create("Music")->AddComponent<AudioSource>();
    source->SetClip(Clip("tone", ToneWav(440, 0.1)));
    source->loop = true;
    source->Play();
    AudioCapture::Listen(400);
    source->SetVolume(0.25f);
    EXPECT_FLOAT_EQ(source->volume, 0.25f);
    AudioCapture::Listen(400);
    source->Stop();
    source->SetVolume(2);  // not playing: kept for the next Play, nothing to apply
    capture.Finish();

    std::size_t first = 0, last = capture.left.size();
    while (first < capture.left.size() && std::abs(int(capture.left[first])) < 200) ++first;
    while (last > first && std::abs(int(capture.left[last - 1])) < 200) --last;
    ASSERT_GT(last - first, 44100u / 2) << "the tone is heard for most of the 0.8 s";
    const auto window = [&](std::size_t from) {
        return std::vector<int16_t>(capture.left.begin() + long(from), capture.left.begin() + long(from) + 4410);
    };
    const int before = AudioCapture::Peak(window(first + 2205));
    const int after = AudioCapture::Peak(window(last - 6615));
    EXPECT_GT(before, 8000);
    EXPECT_NEAR(double(after) / before, 0.25, 0.05) << before << " then " << after;
}

TEST_F(AudioTest, OggVorbisClipsPlay) {
    std::ifstream in(BRIMBLE_SOURCE_DIR "/tests/platform/engine/data/tone660.ogg", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    AudioCapture capture;
    Audio::Play(Clip("tone660", bytes, ".ogg"), false, 1, 0);
    AudioCapture::Listen(400);
    capture.Finish();
    EXPECT_NEAR(AudioCapture::Frequency(capture.left), 660, 660 * 0.02);
}

TEST_F(AudioTest, UnloadingUnusedAssetsReleasesClipsNothingHoldsOnceTheyHaveEnded) {
    TempDir content;
    const std::string old = Paths::ContentRoot();
    Paths::SetContentRoot(content.path().string());
    Resources::Clear();
    brimble::testing::WriteFile(content / "Resources/Sound/click.wav", ToneWav(880, 0.05));

    std::weak_ptr<AudioClip> watched;
    {
        auto clip = Resources::LoadAudioClip("Sound/click");
        ASSERT_TRUE(clip);
        watched = clip;
        Audio::PlayClipAtPoint(clip, {});
    }
    std::weak_ptr<AudioSamples> samples = watched.lock()->decoded;
    Resources::UnloadUnusedAssets();
    EXPECT_TRUE(watched.expired()) << "the clip goes when nothing holds it";
    EXPECT_TRUE(AudioCapture::ListenUntil([&] {
        Resources::UnloadUnusedAssets();
        return samples.expired();
    })) << "the samples go once the sound has ended";

    // A clip held by a source stays.
    auto* source = GameObject::Create("Music")->AddComponent<AudioSource>();
    source->SetClip(Resources::LoadAudioClip("Sound/click"));
    Resources::UnloadUnusedAssets();
    EXPECT_EQ(Resources::LoadAudioClip("Sound/click"), source->clip());
    Resources::Clear();
    Paths::SetContentRoot(old);
}
