#include "resources/ResourceManager.h"

#include <gtest/gtest.h>

#include "../platform/engine/AssetFixtures.h"
#include "framework/Util.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Resources.h"

using namespace brimble;
using namespace brimble::engine;
using namespace brimble::testing;  // the asset fixtures
using nlohmann::json;

namespace {

// A panel template whose root is deliberately off: moved, scaled, in the UI layer, named
// differently from the asset.
BundleSource LoginSource() {
    BundleSource source;
    // Two sprites share the name btn so that a lookup has to choose. Only the first has a border,
    // and the rects start at y 0 and y 16, so either value tells which one came back.
    source.description = json::parse(R"({"assets": [
        {"name": "LoginPanel", "kind": "template", "template": {
            "name": "Root", "layer": "UI", "position": [5, 6, 7], "scale": [3, 3, 3],
            "children": [{"name": "Ok"}]}},
        {"name": "common", "kind": "spritesheet", "file": "common.png", "sprites": [
            {"name": "btn", "rect": [0, 0, 32, 16], "border": [4, 4, 4, 4]},
            {"name": "btn", "rect": [0, 16, 32, 16]}]},
        {"name": "click", "kind": "audio", "file": "click.wav"}]})");
    source.files["common.png"] = Png(64, 64);
    // 800 samples at 8000 per second give the 0.1 second length that the sprite and sound test
    // expects.
    source.files["click.wav"] = Wav(1, 8000, 800);
    return source;
}

// Records, at the end of each frame's updates, whether the copy exists yet and whether the
// callback has run, to show the callback comes one frame end after the copy.
struct Probe : Component {
    std::string watched;
    // Must be set before the first frame is stepped, because LateUpdate reads through it without a
    // check.
    const bool* called = nullptr;
    std::vector<std::pair<bool, bool>> seen;  // (copy exists, callback ran) per LateUpdate
    void LateUpdate() override { seen.emplace_back(GameObject::Find(watched) != nullptr, *called); }
};

class ResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        // The old roots are saved before they are replaced, as TearDown has no other way to get
        // them back.
        m_oldData = Paths::DataRoot();
        m_oldContent = Paths::ContentRoot();
        Paths::SetDataRoot(data.path().string());
        Paths::SetContentRoot(content.path().string());
        Resources::Clear();
        manager = GameObject::Create("GameManager")->AddComponent<ResourceManager>();
    }
    void TearDown() override {
        // The engine is reset while the roots still name the temporary folders, so the test's
        // objects never see the restored ones.
        Engine::Reset();
        Resources::Clear();
        Paths::SetDataRoot(m_oldData);
        Paths::SetContentRoot(m_oldContent);
    }

    // Writes the data folder's <file>.bnd.
    void WriteBundleFile(const std::string& file, const BundleSource& source = LoginSource()) {
        // The path is joined without a separator, so DataPath() has to end in one. The file name
        // is used as given, while the manager looks for the lower-cased name, so tests write login
        // and may then ask for Login.
        WriteBundle(source, Util::DataPath() + file + ".bnd");
    }

    // The folders belong to the fixture object, which is destroyed after TearDown, so the roots no
    // longer point at them by then.
    TempDir data, content;
    // Not owned by the fixture: the component belongs to the GameManager object and goes with it.
    ResourceManager* manager = nullptr;

private:
    std::string m_oldData, m_oldContent;
};

}  // namespace

TEST_F(ResourceManagerTest, NameIsLowerCasedAndTheFileReadOnce) {
    WriteBundleFile("login");
    auto bundle = manager->LoadBundle("Login");
    ASSERT_TRUE(bundle);
    std::filesystem::remove(Util::DataPath() + "login.bnd");  // a second read would now fail
    // With the file gone only the table can answer, so equal handles show that all three spellings
    // lead to one entry.
    EXPECT_EQ(manager->LoadBundle("login"), bundle);
    EXPECT_EQ(manager->LoadBundle("LOGIN"), bundle);
    ASSERT_EQ(manager->loadedBundles().size(), 1u);
    EXPECT_EQ(manager->loadedBundles().begin()->first, "login");
    // Preloading lower-cases the name too: LoGiN becomes login, which is already there, so the
    // table does not grow.
    manager->PreloadBundle("LoGiN");
    EXPECT_EQ(manager->loadedBundles().size(), 1u);
}

TEST_F(ResourceManagerTest, FailedLoadLeavesAnEmptyEntryThatIsTriedAgain) {
    LogRecorder log;
    EXPECT_FALSE(manager->LoadBundle("Late"));
    EXPECT_TRUE(log.Contains("late.bnd"));
    // The entry exists but holds no bundle. Code that walks the table must expect this, and
    // LoadBundle must not take it for a loaded bundle, or a file that arrives later would never be
    // read.
    ASSERT_EQ(manager->loadedBundles().count("late"), 1u);
    EXPECT_FALSE(manager->loadedBundles().at("late"));

    // The asset operations have no bundle to read from and return none.
    EXPECT_FALSE(manager->LoadAsset("late", "LoginPanel"));
    EXPECT_FALSE(manager->LoadSprite("late", "common", "btn"));
    EXPECT_FALSE(manager->LoadSound("late", "click"));

    WriteBundleFile("late");
    auto bundle = manager->LoadBundle("late");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(manager->loadedBundles().at("late"), bundle);
    // The asset operations lower-case the bundle name as LoadBundle does, so LATE finds the entry
    // late.
    EXPECT_TRUE(manager->LoadAsset("LATE", "LoginPanel"));
}

TEST_F(ResourceManagerTest, UnsafeNamesAreRefusedWithoutAnEntry) {
    // The name becomes part of a path below the data folder, so one that is empty, climbs with two
    // dots or starts at the root is turned down before the table is touched. A failed read
    // differs: it does leave an entry.
    for (const char* name : {"", "../outside", "ui/../../x", "/etc/x"}) {
        SCOPED_TRACE(name);
        LogRecorder log;
        EXPECT_FALSE(manager->LoadBundle(name));
        EXPECT_TRUE(log.Contains("refused bundle name"));
    }
    EXPECT_TRUE(manager->loadedBundles().empty());
}

TEST_F(ResourceManagerTest, UnloadByNameTakesTheNameUnchanged) {
    // Each pass ends with an empty table, so the next one writes and loads the bundle afresh.
    for (bool all : {true, false}) {
        SCOPED_TRACE(all);
        WriteBundleFile("login");
        auto bundle = manager->LoadBundle("Login");
        auto panel = manager->LoadAsset("Login", "LoginPanel");
        ASSERT_TRUE(panel);

        manager->UnloadBundle("Login", all);  // the capitalised form finds nothing
        EXPECT_TRUE(bundle->loaded());
        EXPECT_EQ(manager->loadedBundles().count("login"), 1u);

        manager->UnloadBundle("login", all);
        EXPECT_FALSE(bundle->loaded());
        EXPECT_EQ(panel->destroyed(), all);  // loaded objects go only with the flag
        EXPECT_TRUE(manager->loadedBundles().empty());
    }
    manager->UnloadBundle("never-loaded", true);  // no entry: nothing happens
    EXPECT_FALSE(manager->LoadBundle("broken"));
    manager->UnloadBundle("broken", true);  // an empty entry is simply removed
    EXPECT_TRUE(manager->loadedBundles().empty());
}

TEST_F(ResourceManagerTest, UnloadByHandleUnloadsEverythingAndTheNextLoadReadsAgain) {
    WriteBundleFile("login");
    auto first = manager->LoadBundle("login");
    auto sprite = manager->LoadSprite("login", "common", "btn");
    ASSERT_TRUE(sprite);
    // This overload has no flag and acts as if it were true: the sprite is destroyed along with
    // its bundle.
    manager->UnloadBundle(first);
    EXPECT_FALSE(first->loaded());
    EXPECT_TRUE(sprite->destroyed());
    EXPECT_TRUE(manager->loadedBundles().empty());

    auto second = manager->LoadBundle("login");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->loaded());

    manager->UnloadBundle(ResourceManager::BundlePtr{});  // absent: nothing happens
    // The match is by handle, not by name. Both handles came from login, so removing by name would
    // wrongly drop the second bundle.
    manager->UnloadBundle(first);                         // already unloaded, not in the table
    EXPECT_EQ(manager->loadedBundles().at("login"), second);

    second->Unload(false);  // unloaded without the manager: its entry no longer counts
    // The entry still holds the second handle, but that bundle reports itself as not loaded, so
    // the file is read again and the entry replaced.
    auto third = manager->LoadBundle("login");
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->loaded());
    EXPECT_EQ(manager->loadedBundles().at("login"), third);
}

TEST_F(ResourceManagerTest, SpritesByExactNameFirstInSheetOrder) {
    WriteBundleFile("login");
    auto btn = manager->LoadSprite("login", "common", "btn");
    ASSERT_TRUE(btn);
    EXPECT_EQ(btn->rect, (Rect{0, 0, 32, 16}));  // the first of two with that name
    EXPECT_EQ(btn->border, (Vector4{4, 4, 4, 4}));
    // Sprite names are matched with their case, unlike bundle names. A wrong case, an unknown
    // sprite and an unknown sheet all give an empty result.
    EXPECT_FALSE(manager->LoadSprite("login", "common", "Btn"));
    EXPECT_FALSE(manager->LoadSprite("login", "common", "missing"));
    EXPECT_FALSE(manager->LoadSprite("login", "nosheet", "btn"));

    auto clip = manager->LoadSound("login", "click");
    ASSERT_TRUE(clip);
    EXPECT_FLOAT_EQ(clip->length, 0.1f);
    EXPECT_FALSE(manager->LoadSound("login", "LoginPanel"));  // a template is not a clip
}

TEST_F(ResourceManagerTest, LoadAssetGivesTheTemplateWithoutCopyingIt) {
    WriteBundleFile("login");
    auto panel = manager->LoadAsset("login", "LoginPanel");
    ASSERT_TRUE(panel);
    // The name is still Root because this is the stored template itself; only the copies made by
    // an asynchronous load are named after the asset. Looking for both names shows that no object
    // entered the scene.
    EXPECT_EQ(panel->root.name, "Root");
    EXPECT_FALSE(GameObject::Find("Root"));
    EXPECT_FALSE(GameObject::Find("LoginPanel"));
    EXPECT_FALSE(manager->LoadAsset("login", "common"));  // not a template
}

TEST_F(ResourceManagerTest, AsyncLoadDeliversTheCopyOneFrameEndAfterItAppears) {
    WriteBundleFile("login");
    bool called = false;
    GameObject* delivered = nullptr;
    auto* probe = GameObject::Create("probe")->AddComponent<Probe>();
    probe->watched = "LoginPanel";
    probe->called = &called;

    manager->LoaddAssetAsync("Login", "LoginPanel", [&](GameObject* go) {
        called = true;
        delivered = go;
    });
    // Even with the bundle file ready, the call itself neither makes the copy nor runs the
    // callback.
    EXPECT_FALSE(called);
    EXPECT_FALSE(GameObject::Find("LoginPanel"));
    Engine::Instance().StepFrames(2, 0.016f);

    // Frame 1: the load completes and the copy is made; the callback waits for the frame's end.
    ASSERT_GE(probe->seen.size(), 1u);
    // Taken in the first frame's LateUpdate: true because the copy can be found by name, false
    // because the callback has not run.
    EXPECT_EQ(probe->seen[0], std::make_pair(true, false));
    ASSERT_TRUE(called);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered, GameObject::Find("LoginPanel"));
    EXPECT_EQ(delivered->name(), "LoginPanel");  // named after the asset, not the template root
    EXPECT_EQ(delivered->parent(), nullptr);
    EXPECT_EQ(delivered->layer(), 0);  // "Default"
    // The template's root sits at 5, 6, 7 with scale 3 in the UI layer, so zero position, unit
    // scale and layer 0 prove that these are reset on the copy and not inherited.
    EXPECT_EQ(delivered->transform().localPosition(), (Vector3{0, 0, 0}));
    EXPECT_EQ(delivered->transform().localScale(), (Vector3{1, 1, 1}));
    EXPECT_TRUE(delivered->FindChild("Ok"));
}

TEST_F(ResourceManagerTest, AsyncLoadsRunSideBySideAndFailuresNeverCallBack) {
    WriteBundleFile("login");
    std::vector<std::string> calls;
    LogRecorder log;
    manager->LoaddAssetAsync("login", "LoginPanel", [&](GameObject* go) { calls.push_back("a:" + go->name()); });
    // The asset is found despite the different case, and the copy takes the spelling that was
    // asked for, loginpanel.
    manager->LoaddAssetAsync("login", "loginpanel", [&](GameObject* go) { calls.push_back("b:" + go->name()); });
    manager->LoaddAssetAsync("login", "Nope", [&](GameObject*) { calls.push_back("nope"); });
    manager->LoaddAssetAsync("login", "common", [&](GameObject*) { calls.push_back("sheet"); });
    manager->LoaddAssetAsync("missing", "LoginPanel", [&](GameObject*) { calls.push_back("missing"); });
    manager->LoaddAssetAsync("login", "LoginPanel", nullptr);  // no function: the copy is still made
    Engine::Instance().StepFrames(3, 0.016f);

    EXPECT_EQ(calls, (std::vector<std::string>{"a:LoginPanel", "b:loginpanel"}));
    // The log is the only sign of a failure, as the callback stays silent. The LoginPanel line
    // comes from the request to the missing bundle, since the requests to login for that name
    // succeed.
    for (const char* name : {"Nope", "common", "LoginPanel"})
        EXPECT_TRUE(log.Contains(std::string("Failed to load asset - ") + name)) << name;
    int copies = 0;
    // The first request and the one without a function each add a copy with exactly this name. The
    // loginpanel copy differs in case and is not counted.
    for (auto& root : Engine::Instance().roots()) copies += root->name() == "LoginPanel";
    EXPECT_EQ(copies, 2);
}

TEST_F(ResourceManagerTest, SpriteFromResourceCoversTheTextureAndIsNewEachCall) {
    // The lookup name leaves out both the Resources folder and the extension: this file is asked
    // for as UI/logo.
    brimble::testing::WriteFile(content / "Resources/UI/logo.png", Png(120, 48));
    auto a = manager->LoadSpriteFromResource("UI/logo");
    auto b = manager->LoadSpriteFromResource("UI/logo");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->rect, (Rect{0, 0, 120, 48}));
    EXPECT_EQ(a->pivot, (Vector2{0.5f, 0.5f}));

    LogRecorder log;
    EXPECT_FALSE(manager->LoadSpriteFromResource("UI/none"));
    EXPECT_TRUE(log.Contains("no built-in texture UI/none"));
}

TEST_F(ResourceManagerTest, InitializeDumpAndDestroy) {
    int ran = 0;
    manager->initialize([&] { ++ran; });
    manager->initialize(nullptr);
    EXPECT_EQ(ran, 1);

    WriteBundleFile("login");
    WriteBundleFile("common");
    auto login = manager->LoadBundle("login");
    auto common = manager->LoadBundle("common");
    auto panel = manager->LoadAsset("login", "LoginPanel");
    manager->LoadBundle("absent");

    LogRecorder log;
    manager->DumpLoadedBundle();
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Loaded bundle name ------------absent", "Loaded bundle name ------------common",
                                        "Loaded bundle name ------------login"}));
    log.lines.clear();
    GameObject::DestroyImmediate(manager->gameObject());
    EXPECT_FALSE(login->loaded());
    EXPECT_FALSE(common->loaded());
    EXPECT_TRUE(panel->destroyed());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"~ResourceManager was destroy!"}));
}
