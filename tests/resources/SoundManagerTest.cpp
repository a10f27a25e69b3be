/*
 * Checks SoundManager through direct C++ calls and through Lua, judging it by the state of the
 * host's AudioSource, the count of playing sounds and the captured mix. The fixture puts the audio
 * source and the manager on the same host object and steps once, because the manager finds its
 * source only in Start. Music then runs through that one source, while effects play apart from it.
 * The generated tones differ in frequency, so a capture tells which file is heard. The on/off
 * switches live in Prefs, which tests and scripts write directly.
 */
#include "resources/SoundManager.h"

#include <gtest/gtest.h>

#include "../platform/engine/AudioCapture.h"
#include "ScriptedHostFixture.h"
#include "config/GlobalLua.h"
#include "resources/ResourceManagerLua.h"
#include "resources/SoundManagerLua.h"

using namespace brimble;
using namespace brimble::engine;
using brimble::testing::AudioCapture;
using brimble::testing::LogRecorder;
using brimble::testing::ToneWav;

namespace {

class SoundManagerTest : public brimble::testing::ScriptedHostFixture {
protected:
    // The bindings are added in the constructor because gtest builds the fixture object before it
    // calls SetUp, so they are already registered when the base SetUp runs.
    SoundManagerTest() {
        AddBinding(BindGlobal);  // Prefs: how a settings screen writes the switches
        AddBinding(BindAssetTypes);
        AddBinding(BindSoundManager);
    }
    void SetUp() override {
        ScriptedHostFixture::SetUp();
        WriteResource("Sound/bgm_login.wav", ToneWav(440, 1.0));
        WriteResource("Sound/bgm_battle.wav", ToneWav(660, 1.0));
        WriteResource("Sound/click.wav", ToneWav(1000, 0.1));
        music = host->AddComponent<AudioSource>();
        sound = host->AddComponent<SoundManager>();
        AppFacade::Instance().AddManager(ManagerName::Sound, sound);
        Step();  // Start finds the host's audio source
    }
    // The base teardown comes first and the audio device is closed last, so the next test does not
    // start with a device left open by this one.
    void TearDown() override {
        ScriptedHostFixture::TearDown();
        Audio::Close();
    }

    // Both pointers are null until SetUp has added the components to the host.
    AudioSource* music = nullptr;
    SoundManager* sound = nullptr;
};

}  // namespace

TEST_F(SoundManagerTest, SwitchesAreOnWhenAbsentOrExactlyOne) {
    // An absent key counts as on, but a stored value is on only when it equals 1. Hence 2 and -1
    // switch off just as 0 does, unlike the usual reading of a non-zero number as true.
    struct Case {
        std::optional<int> stored;
        bool on;
    } cases[] = {{std::nullopt, true}, {1, true}, {0, false}, {2, false}, {-1, false}};
    for (const auto& c : cases) {
        for (const char* key : {SoundManager::BackSoundKey, SoundManager::SoundEffectKey}) {
            SCOPED_TRACE(std::string(key) + " = " + (c.stored ? std::to_string(*c.stored) : "absent"));
            // Deleting everything in each round leaves the other key absent, so the other switch
            // must read as on. That would fail if one key were used for both questions.
            Prefs::DeleteAll();
            if (c.stored) Prefs::SetInt(key, *c.stored);
            // Converting to std::string makes this a comparison of text and not of addresses.
            const bool isMusic = std::string(key) == SoundManager::BackSoundKey;
            EXPECT_EQ(isMusic ? sound->CanPlayBackSound() : sound->CanPlaySoundEffect(), c.on);
            EXPECT_TRUE(isMusic ? sound->CanPlaySoundEffect() : sound->CanPlayBackSound()) << "the other switch";
        }
    }
}

TEST_F(SoundManagerTest, SameMusicIsNotRestartedAndStoppingClearsWhateverPlays) {
    ASSERT_EQ(sound->audioSource(), music);
    sound->PlayBacksound("Sound/bgm_login", true);
    ASSERT_TRUE(music->clip());
    EXPECT_EQ(music->clip()->name(), "bgm_login");
    EXPECT_TRUE(music->loop);
    EXPECT_TRUE(music->isPlaying());
    // playCount counts starts, which is how a restart of the same music can be told from music
    // that simply went on.
    EXPECT_EQ(music->playCount(), 1);

    // Asked again by its path: left playing, not restarted.
    sound->PlayBacksound("Sound/bgm_login", true);
    EXPECT_EQ(music->playCount(), 1);
    EXPECT_TRUE(music->isPlaying());

    sound->PlayBacksound("Sound/bgm_battle", true);
    EXPECT_EQ(music->clip()->name(), "bgm_battle");
    EXPECT_EQ(music->playCount(), 2);

    // Off stops and clears, for the music that plays and for any other.
    for (const char* path : {"Sound/bgm_battle", "Sound/bgm_login"}) {
        SCOPED_TRACE(path);
        // The music is started again in each round because the round before cleared it. In the
        // second round the path passed with false is not the one playing, and the source must stop
        // all the same.
        sound->PlayBacksound("Sound/bgm_battle", true);
        sound->PlayBacksound(path, false);
        EXPECT_FALSE(music->isPlaying());
        EXPECT_FALSE(music->clip());
    }
    // Back on reloads through the cache, which was never emptied.
    auto cached = sound->Get("Sound/bgm_login");
    // Get only looks in the manager's cache. The later comparison is one of clip identity, so a
    // second load of the same file would not pass.
    ASSERT_TRUE(cached);
    sound->PlayBacksound("Sound/bgm_login", true);
    EXPECT_EQ(music->clip(), cached);

    // The caller decides: the stored music switch is not read.
    Prefs::SetInt(SoundManager::BackSoundKey, 0);
    // With the switch stored as 0 the music still starts, so callers that want to respect the
    // setting have to ask CanPlayBackSound themselves.
    sound->PlayBacksound("Sound/bgm_battle", true);
    EXPECT_TRUE(music->isPlaying());

    // A clip that does not exist sets no clip and plays nothing.
    sound->PlayBacksound("Sound/none", true);
    // The battle music was playing up to here, so a failed lookup also ends the music before it.
    EXPECT_FALSE(music->clip());
    EXPECT_FALSE(music->isPlaying());
}

// Only the path the playing clip was loaded from is the same music: a path that holds the
// clip's name, or names a clip of that name in another folder, is another track.
TEST_F(SoundManagerTest, AnotherPathSwitchesTheMusicEvenWhenItHoldsThePlayingClipsName) {
    // All three paths have a clip name that is, or begins with, "main". A comparison by name or by
    // prefix would take one of the other two for the music already playing.
    WriteResource("Sound/main.wav", ToneWav(440, 1.0));
    WriteResource("Sound/main_battle.wav", ToneWav(660, 1.0));
    WriteResource("Other/main.wav", ToneWav(550, 1.0));
    struct Case {
        const char* next;
        bool switches;
        double hz;
    } cases[] = {
        {"Sound/main", false, 440},
        {"Sound/main_battle", true, 660},
        {"Other/main", true, 550},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        AudioCapture capture;  // opens the device afresh: the music starts inside it
        // Passing false stops whatever plays, so the next call starts Sound/main from an empty
        // source even though the case before left music running.
        sound->PlayBacksound("", false);
        sound->PlayBacksound("Sound/main", true);
        const auto playing = music->clip();
        // The play count keeps growing from case to case, so the starting value is taken here and
        // only the difference is checked.
        const int plays = music->playCount();
        AudioCapture::Listen(150);
        sound->PlayBacksound(c.next, true);
        // Clip identity is compared because the clips of Sound/main and Other/main share a name.
        EXPECT_EQ(music->clip() != playing, c.switches);
        EXPECT_EQ(music->playCount(), plays + (c.switches ? 1 : 0));
        EXPECT_TRUE(music->isPlaying());
        EXPECT_TRUE(music->loop);
        AudioCapture::Listen(400);
        capture.Finish();
        // The last 0.2 s were mixed well after the request.
        const std::size_t tail = Audio::Frequency / 5;
        ASSERT_GT(capture.left.size(), tail);
        const std::vector<int16_t> after(capture.left.end() - static_cast<std::ptrdiff_t>(tail), capture.left.end());
        // The 2 % tolerance keeps the tones apart: 440 allows 431.2 to 448.8, 550 allows 539 to
        // 561, and 660 allows 646.8 to 673.2.
        EXPECT_NEAR(AudioCapture::Frequency(after), c.hz, c.hz * 0.02) << "what is heard";
    }
}

TEST_F(SoundManagerTest, CacheKeepsTheFirstClipAndLooksMissingPathsUpAgain) {
    // The second Add under the same key is ignored, so clips already handed out stay the ones the
    // cache returns.
    auto first = std::make_shared<AudioClip>("a");
    sound->Add("k", first);
    sound->Add("k", std::make_shared<AudioClip>("b"));
    sound->Add("none", nullptr);
    EXPECT_EQ(sound->Get("k"), first);
    EXPECT_FALSE(sound->Get("none"));
    // Get returns null both for a stored null and for no entry, so the map itself is asked whether
    // the null was kept out.
    EXPECT_FALSE(sound->cache().count("none"));

    EXPECT_FALSE(sound->LoadAudioClip("Sound/later"));
    WriteResource("Sound/later.wav", ToneWav(300, 0.1));
    auto later = sound->LoadAudioClip("Sound/later");
    ASSERT_TRUE(later) << "a missing path is looked up again";
    EXPECT_EQ(sound->LoadAudioClip("Sound/later"), later);
    // Clearing Resources must not change what the manager returns, since its own cache still holds
    // the clip.
    Resources::Clear();
    EXPECT_EQ(sound->LoadAudioClip("Sound/later"), later) << "loaded once per path and kept";
}

TEST_F(SoundManagerTest, EffectsPlayOnlyWhenSwitchedOnAndNotOnTheMusicSource) {
    auto click = sound->LoadAudioClip("Sound/click");
    Prefs::SetInt(SoundManager::SoundEffectKey, 0);
    sound->Play(click, {});
    // The clip is valid here, so the count of 0 comes from the switch and not from a failed load.
    EXPECT_EQ(Audio::PlayingCount(), 0);
    Prefs::SetInt(SoundManager::SoundEffectKey, 1);
    sound->Play(click, {});
    EXPECT_EQ(Audio::PlayingCount(), 1);
    // The effect is counted as playing while the music source has neither clip nor playback, so an
    // effect cannot cut off the music.
    EXPECT_FALSE(music->isPlaying());
    EXPECT_FALSE(music->clip());
    sound->Play(nullptr, {});  // nothing to play: nothing happens
}

TEST_F(SoundManagerTest, CapturedMusicIsTheTonesFrequencyAndEffectsOffStaySilent) {
    {
        AudioCapture capture;
        sound->PlayBacksound("Sound/bgm_login", true);
        AudioCapture::Listen(300);
        capture.Finish();
        EXPECT_GT(AudioCapture::Peak(capture.left), 8000);
        EXPECT_NEAR(AudioCapture::Frequency(capture.left), 440, 440 * 0.02);
        EXPECT_NEAR(AudioCapture::Frequency(capture.right), 440, 440 * 0.02);
    }
    // The music has to stop before the second capture, or its tone would hide whether the effect
    // stayed silent.
    sound->PlayBacksound("", false);
    {
        AudioCapture capture;
        Prefs::SetInt(SoundManager::SoundEffectKey, 0);
        sound->Play(sound->LoadAudioClip("Sound/click"), {});
        AudioCapture::Listen(200);
        capture.Finish();
        // Without samples the peak checks would say nothing about silence, so the capture must
        // hold some first.
        ASSERT_GT(capture.left.size(), 0u);
        EXPECT_EQ(AudioCapture::Peak(capture.left), 0);
        EXPECT_EQ(AudioCapture::Peak(capture.right), 0);
    }
}

TEST_F(SoundManagerTest, ScriptsReachTheFiveOperationsAndWriteTheSwitchesThroughPrefs) {
    lua().SetGlobal("mgr", sound);
    // The script writes the preference key as literal text, and the assert after it fails if that
    // text and SoundEffectKey drift apart. A missing clip reaches Lua as nil.
    lua().DoString(R"(
        assert(mgr:CanPlayBackSound() and mgr:CanPlaySoundEffect())
        -- A settings screen: effects off.
        Prefs.SetInt("Brimble_SoundEffect", 0)
        assert(not mgr:CanPlaySoundEffect())
        local clip = mgr:LoadAudioClip("Sound/click")
        assert(clip and clip.name == "click", "clip")
        assert(mgr:LoadAudioClip("Sound/none") == nil)
        mgr:Play(clip, Vector3.New(1, 2, 3))
        mgr:PlayBacksound("Sound/bgm_login", true)
    )");
    EXPECT_TRUE(music->isPlaying());
    EXPECT_EQ(Audio::PlayingCount(), 1) << "only the music: effects are off";
    lua().DoString(R"(mgr:PlayBacksound("Sound/bgm_login", false))");
    EXPECT_FALSE(music->clip());
    try {
        // The on/off flag is required from Lua: leaving it out raises an error and is not read as
        // false. The path is argument 1 and the flag argument 2, so the object before the colon is
        // not counted.
        lua().DoString("mgr:PlayBacksound('Sound/bgm_login')");
        ADD_FAILURE() << "no error";
    } catch (const script::LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("bad argument #2"), std::string::npos) << e.what();
    }
}

TEST_F(SoundManagerTest, SoundPlayerHandsTheNameToTheScriptsSoundSystem) {
    lua().DoString(R"(
        SoundSystem = { played = {} }
        function SoundSystem.PlaySoundOfName(name) table.insert(SoundSystem.played, name) end
    )");
    // The object is named because the script further down finds it again with
    // GameObject.Find('Button').
    auto* player = GameObject::Create("Button")->AddComponent<SoundPlayer>();
    player->PlaySound("click");
    lua().DoString("assert(#SoundSystem.played == 1 and SoundSystem.played[1] == 'click')");

    // A sound system that raises: the host logs it and goes on; a script that called
    // PlaySound sees the error as its own.
    lua().DoString("function SoundSystem.PlaySoundOfName() error('no such sound') end");
    // One recorder serves both failures below, which works because each is recognised by a
    // different text.
    LogRecorder log;
    EXPECT_FALSE(player->PlaySound("x"));
    EXPECT_TRUE(log.Contains("no such sound"));
    // The same failure takes two routes: the C++ call returns false and logs, while a call from
    // Lua raises, so pcall receives the message.
    lua().DoString(R"(
        local ok, err = pcall(function() SoundPlayer.Get(GameObject.Find('Button')):PlaySound('y') end)
        assert(not ok and tostring(err):find('no such sound'), tostring(err))
    )");

    // No sound system at all: named once in the log, a failure for the caller.
    lua().DoString("SoundSystem = nil");
    // With the table gone, the log names the full function that was looked for, and the caller
    // gets false as for a function that raised.
    EXPECT_FALSE(player->PlaySound("z"));
    EXPECT_TRUE(log.Contains("SoundSystem.PlaySoundOfName"));
}
