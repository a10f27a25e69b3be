/*
 * Checks asset bundles by round trip: a description with its files is written to an archive in a
 * temporary folder, loaded back and queried by name and kind. The sample source feeds nearly every
 * test, either as it stands or with one thing changed. The two ends report trouble differently:
 * the loader returns null and logs a warning, while the writer throws BundleWriteError. Bad input
 * is therefore tested with tables whose rows make one fault and name a piece of the message it
 * must cause. Engine state is global, so the fixture resets it around every test.
 */
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/AssetBundle.h"

#include <gtest/gtest.h>

#include <limits>

#include <fstream>

#include "AssetFixtures.h"
#include "platform/engine/Engine.h"

using namespace brimble::engine;
using namespace brimble::testing;  // the asset fixtures
using nlohmann::json;

namespace {

// One bundle with an asset of every kind.
BundleSource SampleSource() {
    // The order of the assets matters: the writer test edits records by index, so 0 is LoginPanel,
    // 1 Tip, 2 logo, 3 common and 5 bgm. Add new assets at the end, and update the tests that
    // expect six names.
    BundleSource source;
    // Tip carries its tree inline while LoginPanel names a file, so both forms of a template are
    // covered. The second "btn" is deliberate: a sheet may repeat a sprite name, although asset
    // names must be unique.
    source.description = json::parse(R"({
      "name": "sample",
      "assets": [
        {"name": "LoginPanel", "kind": "template", "file": "LoginPanel.json"},
        {"name": "Tip", "kind": "template", "template": {"name": "Tip", "children": [{"name": "Text"}]}},
        {"name": "logo", "kind": "texture", "file": "img/logo.png"},
        {"name": "common", "kind": "spritesheet", "file": "img/common.png", "sprites": [
          {"name": "btn", "rect": [0, 0, 64, 32], "border": [8, 4, 8, 4]},
          {"name": "icon", "rect": [64, 0, 32, 32], "pivot": [0, 1]},
          {"name": "btn", "rect": [0, 32, 10, 10]}
        ]},
        {"name": "click", "kind": "audio", "file": "snd/click.wav"},
        {"name": "bgm", "kind": "audio", "file": "snd/bgm.ogg", "channels": 2, "frequency": 44100, "length": 12.5}
      ]})");
    source.files["LoginPanel.json"] = Text(R"({"name": "LoginPanel", "layer": "UI", "children": [{"name": "Ok"}]})");
    source.files["img/logo.png"] = Png(128, 64);
    source.files["img/common.png"] = Png(256, 128);
    source.files["snd/click.wav"] = Wav(2, 22050, 11025);
    // These bytes are no real sound, so the channels and length that the test reads back must be
    // the ones stated in the record.
    source.files["snd/bgm.ogg"] = Text("OggS not really");
    return source;
}

// GoogleTest builds a new fixture object for every test, so each one gets its own empty folder.
// The folder is removed in the member's destructor, which runs after TearDown has reset the
// engine.
class AssetBundleTest : public ::testing::Test {
protected:
    void SetUp() override { Engine::Reset(); }
    void TearDown() override { Engine::Reset(); }

    // Returns the path even when writing failed, because ADD_FAILURE records the error without
    // leaving the function. Callers therefore still assert that the bundle loaded before they use
    // it.
    std::string Write(const BundleSource& source, const std::string& name = "sample.bnd") {
        auto file = dir / name;
        try {
            WriteBundle(source, file);
        } catch (const BundleWriteError& e) {
            ADD_FAILURE() << e.what();
        }
        return file.string();
    }

    TempDir dir;
};

}  // namespace

TEST_F(AssetBundleTest, WrittenBundleGivesEveryKindWithItsFacts) {
    auto bundle = AssetBundle::LoadFromFile(Write(SampleSource()));
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->loaded());
    EXPECT_EQ(bundle->name(), "sample");
    // Names come back in the order of the description, not sorted.
    EXPECT_EQ(bundle->GetAllAssetNames(), (std::vector<std::string>{"LoginPanel", "Tip", "logo", "common", "click", "bgm"}));

    auto panel = bundle->LoadAsset<ObjectTemplate>("LoginPanel");
    ASSERT_TRUE(panel);
    // The template says "layer": "UI"; the loaded tree holds the layer's number instead of its
    // name.
    EXPECT_EQ(panel->root.layer, 5);
    ASSERT_EQ(panel->root.children.size(), 1u);
    EXPECT_EQ(panel->root.children[0].name, "Ok");
    ASSERT_TRUE(bundle->LoadAsset<ObjectTemplate>("Tip"));  // written inline

    auto logo = bundle->LoadAsset<Texture>("logo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->width, 128);
    EXPECT_EQ(logo->height, 64);
    // The image is kept as the whole encoded file, byte for byte, not as decoded pixels.
    EXPECT_EQ(logo->bytes, Png(128, 64));

    auto click = bundle->LoadAsset<AudioClip>("click");
    ASSERT_TRUE(click);
    EXPECT_EQ(click->format, "wav");
    EXPECT_EQ(click->channels, 2);
    EXPECT_EQ(click->frequency, 22050);
    EXPECT_EQ(click->samples, 11025);
    // The record states no length, so it has to follow from the WAV itself: 11025 frames at 22050
    // per second give 0.5 seconds.
    EXPECT_FLOAT_EQ(click->length, 0.5f);
    auto bgm = bundle->LoadAsset<AudioClip>("bgm");
    ASSERT_TRUE(bgm);
    // No format is stated in the record for this sound either, yet the clip must know it.
    EXPECT_EQ(bgm->format, "ogg");
    EXPECT_EQ(bgm->channels, 2);
    EXPECT_FLOAT_EQ(bgm->length, 12.5f);
}

TEST_F(AssetBundleTest, SpriteSheetKeepsOrderBordersPivotsAndSharesItsTexture) {
    auto bundle = AssetBundle::LoadFromFile(Write(SampleSource()));
    ASSERT_TRUE(bundle);
    auto sprites = bundle->LoadSprites("common");
    // A fatal assertion, since the indexing below would run past the end of a shorter list.
    ASSERT_EQ(sprites.size(), 3u);
    EXPECT_EQ(sprites[0]->name(), "btn");
    EXPECT_EQ(sprites[0]->rect, (Rect{0, 0, 64, 32}));
    EXPECT_EQ(sprites[0]->border, (Vector4{8, 4, 8, 4}));
    EXPECT_EQ(sprites[0]->pivot, (Vector2{0.5f, 0.5f}));  // default
    EXPECT_EQ(sprites[1]->pivot, (Vector2{0, 1}));
    EXPECT_EQ(sprites[1]->border, (Vector4{}));
    EXPECT_EQ(sprites[2]->name(), "btn");  // a repeated name stays, in order
    // The sheet's image is its texture, and every sprite points at that one object.
    auto texture = bundle->LoadAsset<Texture>("common");
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width, 256);
    // This compares pointers, not contents: a second texture with equal bytes would fail.
    EXPECT_EQ(sprites[0]->texture, texture);
    // With two sprites called "btn", Find must give the earlier one, the 64x32 sprite at index 0
    // rather than the 10x10 one at index 2.
    EXPECT_EQ(bundle->LoadAsset<SpriteSheet>("common")->Find("btn"), sprites[0]);
    // Asking for a single Sprite under the sheet's name gives the sheet's first sprite.
    EXPECT_EQ(bundle->LoadAsset<Sprite>("common"), sprites[0]);
    EXPECT_TRUE(bundle->LoadSprites("logo").empty());  // a plain texture has no sprites
}

TEST_F(AssetBundleTest, LookupIgnoresCaseKeepsObjectsAndRespectsKinds) {
    auto bundle = AssetBundle::LoadFromFile(Write(SampleSource()));
    ASSERT_TRUE(bundle);
    auto a = bundle->LoadAsset<ObjectTemplate>("LoginPanel");
    // Equality of the pointers shows two things at once: case is ignored, and a repeated load
    // returns the object already read instead of building another.
    EXPECT_EQ(bundle->LoadAsset<ObjectTemplate>("loginpanel"), a);
    EXPECT_EQ(bundle->LoadAsset<ObjectTemplate>("LOGINPANEL"), a);
    EXPECT_TRUE(bundle->Contains("LOGO"));
    // The name exists but holds a template, so the result is null and not an object of the wrong
    // type.
    EXPECT_FALSE(bundle->LoadAsset<Texture>("LoginPanel"));  // wrong kind
    EXPECT_FALSE(bundle->LoadAsset<ObjectTemplate>("logo"));
    EXPECT_FALSE(bundle->LoadAsset<AudioClip>("nothing"));
    EXPECT_FALSE(bundle->Contains("nothing"));
}

TEST_F(AssetBundleTest, UnloadWithObjectsDestroysWhatWasReadWithoutKeepsIt) {
    // The flag doubles as the expected value below: with true the loaded objects must be
    // destroyed, with false they must survive.
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "Unload(true)" : "Unload(false)");
        auto bundle = AssetBundle::LoadFromFile(Write(SampleSource()));
        ASSERT_TRUE(bundle);
        // The local shared pointer keeps the bundle's memory alive through the whole pass, so this
        // reference can only turn false because Unload marks the bundle as destroyed, not because
        // the last owner went away.
        WeakRef<AssetBundle> weakBundle(bundle.get());
        auto panel = bundle->LoadAsset<ObjectTemplate>("LoginPanel");
        // The checked at() throws on an empty list, which fails the test cleanly instead of
        // reading past the end.
        auto sprite = bundle->LoadSprites("common").at(0);
        WeakRef<Sprite> weakSprite(sprite.get());
        bundle->Unload(all);
        bundle->Unload(all);  // a second unload does nothing
        EXPECT_FALSE(bundle->loaded());
        EXPECT_FALSE(weakBundle);
        // Even after Unload(false), where the panel itself lives on, the bundle no longer hands
        // out assets.
        EXPECT_FALSE(bundle->LoadAsset<ObjectTemplate>("LoginPanel"));
        EXPECT_EQ(panel->destroyed(), all);
        EXPECT_EQ(sprite->destroyed(), all);
        EXPECT_EQ(static_cast<bool>(weakSprite), !all);
        // Recording starts after the unloading, so the message looked for below can only come from
        // Instantiate.
        LogRecorder log;
        // A destroyed template can still be called through the shared pointer held here; it must
        // return null and log the reason. A surviving one needs no bundle to make its copy.
        GameObject* copy = panel->Instantiate();
        EXPECT_EQ(copy != nullptr, !all);
        EXPECT_EQ(log.Contains("was unloaded with its bundle"), all);
    }
}

TEST_F(AssetBundleTest, AsyncLoadCompletesOnTheNextFrameAndResumesItsRoutine) {
    auto bundle = AssetBundle::LoadFromFile(Write(SampleSource()));
    ASSERT_TRUE(bundle);
    auto request = bundle->LoadAssetAsync("LoginPanel", AssetKind::Template);
    auto missing = bundle->LoadAssetAsync("NoSuchPanel", AssetKind::Template);
    // Even a request that is bound to fail for its name is finished by a frame, never inside the
    // call; nothing may be ready before the first Step.
    EXPECT_FALSE(request->isDone());
    EXPECT_FALSE(request->asset());

    struct Waiter : Component {};
    auto* waiter = GameObject::Create("waiter")->AddComponent<Waiter>();
    // Starts at a value no frame count has, so a routine that never resumed is caught by the
    // comparison below.
    int64_t resumedIn = -1;
    std::shared_ptr<Asset> got;
    // The routine takes everything as parameters and captures nothing: parameters are copied into
    // the coroutine's frame, while captures would stay in the lambda object. The two raw pointers
    // lead to locals of this test, which outlive the Step that resumes the routine.
    auto routine = [](std::shared_ptr<AssetBundleRequest> r, int64_t* frame, std::shared_ptr<Asset>* out) -> Routine {
        co_await *r;
        *frame = Engine::Instance().frameCount;
        *out = r->asset();
    };
    // Started before Step, so the routine is already waiting when the request completes.
    waiter->StartCoroutine(routine(request, &resumedIn, &got));
    Engine::Instance().Step(0.016f);
    EXPECT_TRUE(request->isDone());
    // The count has not moved since that Step, so equality means the routine resumed in the very
    // frame that finished the request, not one later.
    EXPECT_EQ(resumedIn, Engine::Instance().frameCount);
    EXPECT_EQ(got, bundle->LoadAsset<ObjectTemplate>("LoginPanel"));
    EXPECT_TRUE(missing->isDone());
    // An unknown name still finishes the request, so a waiting routine would not hang; it just
    // finds no asset.
    EXPECT_FALSE(missing->asset());

    // A bundle unloaded before the frame gives a finished request without an asset.
    auto late = bundle->LoadAssetAsync("Tip", AssetKind::Template);
    bundle->Unload(true);
    Engine::Instance().Step(0.016f);
    EXPECT_TRUE(late->isDone());
    EXPECT_FALSE(late->asset());
}

TEST_F(AssetBundleTest, BrokenFilesGiveNoBundleAndOneWarning) {
    const std::string good = Write(SampleSource(), "good.bnd");
    std::ifstream in(good, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> goodBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Packs the given manifest with a small a.json. Records may point at that file, so a failure
    // comes from the manifest's content and not from an absent entry.
    auto manifest = [](json m) {
        return std::map<std::string, std::vector<uint8_t>>{{"manifest.json", Text(m.dump())}, {"a.json", Text("{}")}};
    };
    json base = {{"format", "brimble-bundle"}, {"version", 1}, {"assets", json::array()}};
    // Works on a copy of the base with one member replaced or added, so the cases cannot affect
    // one another.
    auto with = [&](const char* key, json value) {
        json m = base;
        m[key] = std::move(value);
        return m;
    };
    json asset = {{"name", "a"}, {"kind", "template"}, {"file", "a.json"}};

    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* expected;  // part of the warning
    } cases[] = {
        {"missing file", [](const std::string&) {}, "no such file"},
        {"empty file", [](const std::string& f) { brimble::testing::WriteFile(f, {}); }, "zip"},
        {"not a zip", [](const std::string& f) { brimble::testing::WriteText(f, "hello, not a bundle"); }, "zip"},
        {"truncated zip",
         [&](const std::string& f) {
             // A zip keeps its central directory at the end of the file, so the first half still
             // begins like an archive but has lost its index.
             brimble::testing::WriteFile(f,
                                         std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + goodBytes.size() / 2));
         },
         "zip"},
        {"no manifest",
         [](const std::string& f) {
             WriteArchive({{"x.txt", Text("x")}}, f);
         },
         "manifest.json"},
        {"manifest not JSON",
         [](const std::string& f) {
             WriteArchive({{"manifest.json", Text("{oops")}}, f);
         },
         "not valid JSON"},
        {"wrong format", [&](const std::string& f) { WriteArchive(manifest(with("format", "other")), f); }, "format"},
        {"wrong version", [&](const std::string& f) { WriteArchive(manifest(with("version", 2)), f); }, "version"},
        {"no assets", [&](const std::string& f) { WriteArchive(manifest(with("assets", "none")), f); }, "assets"},
        {"unknown kind",
         [&](const std::string& f) {
             json a = asset;
             a["kind"] = "mesh";
             WriteArchive(manifest(with("assets", json::array({a}))), f);
         },
         "assets[0].kind"},
        {"file not in archive",
         [&](const std::string& f) {
             json a = asset;
             a["file"] = "b.json";
             WriteArchive(manifest(with("assets", json::array({a}))), f);
         },
         "\"b.json\" is not in the archive"},
        {"name used twice, other case",
         [&](const std::string& f) {
             json b = asset;
             // "a" and "A" would be the same asset to a lookup that ignores case, so the loader
             // must refuse the pair.
             b["name"] = "A";
             WriteArchive(manifest(with("assets", json::array({asset, b}))), f);
         },
         "used twice"},
        {"sheet with a bad rect",
         [&](const std::string& f) {
             // The rectangle has three numbers instead of four. Width and height are given so that
             // the rectangle is the only thing wrong.
             json s = {{"name", "s"},      {"kind", "spritesheet"},
                       {"file", "a.json"}, {"width", 4},
                       {"height", 4},      {"sprites", json::array({{{"name", "x"}, {"rect", json::array({0, 0, 1})}}})}};
             WriteArchive(manifest(with("assets", json::array({s}))), f);
         },
         "sprites[0].rect"},
        // Numbers beyond what the asset's facts hold would wrap or become infinite.
        {"channels beyond 32 bits",
         [&](const std::string& f) {
             json a = {{"name", "s"},
                       {"kind", "audio"},
                       {"file", "a.json"},
                       {"format", "ogg"},
                       {"channels", std::numeric_limits<int64_t>::max()}};
             WriteArchive(manifest(with("assets", json::array({a}))), f);
         },
         "assets[0].channels: expected a non-negative integer up to 2147483647"},
        {"samples beyond 64 signed bits",
         [&](const std::string& f) {
             // The largest unsigned 64-bit value, 18446744073709551615, would turn into -1 if it
             // were forced into a signed 64-bit integer.
             json a = {
                 {"name", "s"}, {"kind", "audio"}, {"file", "a.json"}, {"samples", std::numeric_limits<uint64_t>::max()}};
             WriteArchive(manifest(with("assets", json::array({a}))), f);
         },
         "assets[0].samples"},
        {"infinite length",
         [&](const std::string& f) {
             // 1e300 is finite as a double but far above the largest float, about 3.4e38, so a
             // check made before narrowing must look at the float range.
             json a = {{"name", "s"}, {"kind", "audio"}, {"file", "a.json"}, {"length", 1e300}};
             WriteArchive(manifest(with("assets", json::array({a}))), f);
         },
         "assets[0].length"},
        {"texture width of 5e9",
         [&](const std::string& f) {
             // Cut to 32 bits, 5000000000 becomes 705032704, a plausible positive width; only a
             // check on the full value catches it.
             json t = {{"name", "t"}, {"kind", "texture"}, {"file", "a.json"}, {"width", 5000000000LL}, {"height", 4}};
             WriteArchive(manifest(with("assets", json::array({t}))), f);
         },
         "assets[0].width: expected a positive integer"},
        {"sprite rectangle of 1e308",
         [&](const std::string& f) {
             json s = {
                 {"name", "s"},      {"kind", "spritesheet"},
                 {"file", "a.json"}, {"width", 4},
                 {"height", 4},      {"sprites", json::array({{{"name", "x"}, {"rect", json::array({0, 0, 1e308, 1})}}})}};
             WriteArchive(manifest(with("assets", json::array({s}))), f);
         },
         "assets[0].sprites[0].rect"},
        {"pivot of -1e39",
         [&](const std::string& f) {
             // The rectangle is valid and fits the 4x4 sheet, which leaves the pivot as the only
             // fault: -1e39 lies below the lowest finite float.
             json s = {
                 {"name", "s"},
                 {"kind", "spritesheet"},
                 {"file", "a.json"},
                 {"width", 4},
                 {"height", 4},
                 {"sprites",
                  json::array({{{"name", "x"}, {"rect", json::array({0, 0, 1, 1})}, {"pivot", json::array({-1e39, 0})}}})}};
             WriteArchive(manifest(with("assets", json::array({s}))), f);
         },
         "assets[0].sprites[0].pivot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Subtracting the array's start from the element's address gives the row's index, which
        // works only because c is a reference. The fourth row writes case-3.bnd, so no row can
        // pick up a file left by another.
        const std::string file = (dir / (std::string("case-") + std::to_string(&c - cases) + ".bnd")).string();
        c.make(file);
        // Created after the file is made, so the single expected line must come from loading.
        LogRecorder log;
        EXPECT_FALSE(AssetBundle::LoadFromFile(file));
        // Fatal, because lines[0] is read next; it ends the whole test, so later rows do not run
        // after a failure here.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(file), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find(c.expected), std::string::npos) << log.lines[0];
    }
}

TEST_F(AssetBundleTest, DamagedEntryGivesNullWithWarningWhileOthersLoad) {
    BundleSource source = SampleSource();
    // A large, compressible template, so that its deflated data is long enough to damage.
    json big = {{"name", "Big"}, {"children", json::array()}};
    for (int i = 0; i < 200; ++i) big["children"].push_back({{"name", "child" + std::to_string(i)}});
    source.files["Big.json"] = Text(big.dump());
    // Appended last, which leaves the positions of the sample's other assets unchanged.
    source.description["assets"].push_back({{"name", "Big"}, {"kind", "template"}, {"file", "Big.json"}});
    const std::string file = Write(source);

    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t name = bytes.find("Big.json");  // first: in the entry's local header
    ASSERT_NE(name, std::string::npos);
    // A zip local header has 30 fixed bytes directly before the entry's name, so stepping back 30
    // from the name reaches its start.
    const std::size_t header = name - 30;
    // Bytes 28 and 29 hold the extra field's length, low byte first. The casts to uint8_t stop a
    // byte of 0x80 or more from being sign-extended where char is signed.
    const std::size_t extra = uint8_t(bytes[header + 28]) | (uint8_t(bytes[header + 29]) << 8);
    // The compressed data follows the name, 8 characters for "Big.json", and the extra field.
    const std::size_t data = name + 8 + extra;
    // Inverting guarantees that each of the eight bytes changes, while the file's length and its
    // central directory stay intact. The archive therefore still opens, and the damage shows only
    // when this entry is read. With data at 100, bytes 104 to 111 are inverted.
    for (std::size_t i = data + 4; i < data + 12; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the changed bytes, which must reach the file before the bundle is opened.
    f.close();

    LogRecorder log;
    auto bundle = AssetBundle::LoadFromFile(file);
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->LoadAsset<ObjectTemplate>("Big"));
    EXPECT_TRUE(log.Contains("cannot read template Big"));
    EXPECT_TRUE(bundle->LoadAsset<ObjectTemplate>("LoginPanel"));
}

TEST_F(AssetBundleTest, WriterRejectsBadSourcesNamingTheRecord) {
    struct Case {
        const char* what;
        // Gets a complete valid source and spoils one thing in it, so the message can be tied to
        // that fault.
        std::function<void(BundleSource&)> change;
        const char* expected;
    } cases[] = {
        {"not an object", [](BundleSource& s) { s.description = json::array(); }, "expected a JSON object"},
        {"unknown top member", [](BundleSource& s) { s.description["asset"] = 1; }, "unknown member \"asset\""},
        {"missing file", [](BundleSource& s) { s.files.erase("img/logo.png"); },
         "assets[2] (logo): file \"img/logo.png\" not found"},
        {"path leaving the folder", [](BundleSource& s) { s.description["assets"][2]["file"] = "../logo.png"; },
         "assets[2] (logo): file \"../logo.png\" must be a relative path"},
        {"absolute path", [](BundleSource& s) { s.description["assets"][2]["file"] = "/etc/passwd"; }, "relative path"},
        {"unknown kind", [](BundleSource& s) { s.description["assets"][2]["kind"] = "mesh"; }, "kind \"mesh\""},
        {"typo in a record", [](BundleSource& s) { s.description["assets"][2]["widht"] = 3; }, "unknown member \"widht\""},
        {"texture that is not a PNG", [](BundleSource& s) { s.files["img/logo.png"] = Text("GIF89a"); },
         "is not a PNG image and gives no width and height"},
        {"stated size against the PNG",
         [](BundleSource& s) {
             s.description["assets"][2]["width"] = 10;
             s.description["assets"][2]["height"] = 10;
         },
         "differ from the PNG's 128x64"},
        {"sprite outside its image",
         [](BundleSource& s) {
             // The image is 256 wide and 250 + 32 = 282, so the sprite sticks out on the right
             // although its corner is inside.
             s.description["assets"][3]["sprites"][1]["rect"] = {250, 0, 32, 32};
         },
         "sprites[1] (icon): rect lies outside the 256x128 image"},
        {"border wider than the sprite",
         [](BundleSource& s) {
             // Two opposite borders of 40 need 80 pixels, but the sprite is only 64 wide; neither
             // is too wide alone.
             s.description["assets"][3]["sprites"][0]["border"] = {40, 0, 40, 0};
         },
         "border is negative or wider"},
        {"records file missing", [](BundleSource& s) { s.description["assets"][3]["sprites"] = "img/common.json"; },
         "sprites file \"img/common.json\" not found"},
        {"records file not an array",
         [](BundleSource& s) {
             // A string in place of the array names a file with the sprite records. Here the file
             // exists and is valid JSON, but holds one object instead of an array.
             s.description["assets"][3]["sprites"] = "img/common.json";
             s.files["img/common.json"] = Text(R"({"name": "btn"})");
         },
         "is not a JSON array of sprite records"},
        {"record from the file outside its image",
         [](BundleSource& s) {
             // Records from a file must pass the same bounds check as inline ones: 300 is wider
             // than the 256 pixel image.
             s.description["assets"][3]["sprites"] = "img/common.json";
             s.files["img/common.json"] = Text(R"([{"name": "big", "rect": [0, 0, 300, 10]}])");
         },
         "sprites[0] (big): rect lies outside the 256x128 image"},
        {"premultipliedAlpha not a boolean", [](BundleSource& s) { s.description["assets"][3]["premultipliedAlpha"] = 1; },
         "premultipliedAlpha: expected true or false"},
        {"broken WAV", [](BundleSource& s) { s.files["snd/click.wav"] = Text("RIFF....WAVE"); },
         "(click): file \"snd/click.wav\""},
        {"unknown sound format", [](BundleSource& s) { s.description["assets"][5]["format"] = "flac"; },
         "sound format \"flac\""},
        {"template with a bad tree",
         [](BundleSource& s) { s.files["LoginPanel.json"] = Text(R"({"name": "P", "children": [{"nam": "x"}]})"); },
         "assets[0] (LoginPanel): children[0].nam"},
        {"template not JSON", [](BundleSource& s) { s.files["LoginPanel.json"] = Text("{"); }, "is not valid JSON"},
        {"template with file and inline tree",
         [](BundleSource& s) {
             s.description["assets"][0]["template"] = {{"name", "x"}};
         },
         "give either file or template"},
        {"names equal but for case", [](BundleSource& s) { s.description["assets"][1]["name"] = "loginpanel"; },
         "used twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for every row, so one row's damage does not carry over.
        BundleSource source = SampleSource();
        c.change(source);
        auto out = dir / "bad.bnd";
        try {
            WriteBundle(source, out);
            // Reached only if the writer did not throw, which means it took a bad source.
            ADD_FAILURE() << "accepted";
        } catch (const BundleWriteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        // A rejected source must leave no output, not even a partial bundle at the target path.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no temporary files left behind
}

TEST_F(AssetBundleTest, WriterReadsASourceFolder) {
    auto src = dir / "src";
    BundleSource sample = SampleSource();
    brimble::testing::WriteText(src / "bundle.json", sample.description.dump());
    for (const auto& [path, bytes] : sample.files) brimble::testing::WriteFile(src / path, bytes);

    // This overload takes a folder containing bundle.json and returns the number of assets
    // written. The "out" folder is not created beforehand, so the writer has to make it.
    EXPECT_EQ(WriteBundle(src, dir / "out" / "Login.bnd"), 6u);
    auto bundle = AssetBundle::LoadFromFile((dir / "out" / "Login.bnd").string());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->LoadSprites("common").size(), 3u);

    try {
        // For an absent folder the error must name the description file it looked for, so the user
        // can see which path was wrong.
        WriteBundle(dir / "nowhere", dir / "x.bnd");
        ADD_FAILURE() << "accepted";
    } catch (const BundleWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere/bundle.json"), std::string::npos) << e.what();
    }
}
