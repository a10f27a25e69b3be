/*
 * Drives the scene components through a scripted host: skeleton event tracker, localizer,
 * animator, comic pages and the panel bridge. Script functions append a text for what they receive
 * to the Lua table `heard`, and the C++ side reads that table as one string after advancing the
 * clock. Reading also empties it, so an expectation covers only what arrived since the previous
 * read. Other tests count the live Lua function references before and after, to show that
 * destroying components gives them back.
 */
#include <gtest/gtest.h>

#include "../resources/ScriptedHostFixture.h"
#include "platform/engine/Animator.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "resources/ObjectPoolManager.h"
#include "resources/ResourceManagerLua.h"
#include "resources/SoundManager.h"
#include "ui/ComicSequence.h"
#include "ui/LuaBehaviour.h"
#include "ui/LuaBehaviourLua.h"
#include "ui/LuaLocalize.h"
#include "ui/SceneComponentsLua.h"
#include "ui/SkeletonEventTracker.h"

using namespace brimble;
using namespace brimble::engine;
using brimble::testing::LogRecorder;
using skeleton::SkeletonAnimation;
using skeleton::SkeletonData;

namespace {

// The two events are spaced so that the tests can separate them. Twenty steps reach 0.32 s, past
// "flash" at 0.25, and thirty more reach 0.80 s, past "done" at 0.75 but still within the 1.0 s
// animation.
std::shared_ptr<const SkeletonData> LogoData() {
    return std::make_shared<const SkeletonData>(SkeletonData::FromJson(R"({
        "animations": {"Intro": {"duration": 1.0,
                                 "events": [{"name": "flash", "time": 0.25}, {"name": "done", "time": 0.75}]}}})",
                                                                       "logo"));
}

class SceneComponentsTest : public brimble::testing::ScriptedHostFixture {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the bindings are already added
    // when the base SetUp runs.
    SceneComponentsTest() {
        AddBinding(BindAssetTypes);
        AddBinding(BindSceneComponents);
        AddBinding(BindLuaBehaviour);
    }
    void SetUp() override {
        ScriptedHostFixture::SetUp();
        RegisterSceneComponentTypes();
        // The entries come back joined by spaces, in the order they were made, and the table is
        // replaced by a new one. With nothing delivered the result is an empty string.
        lua().DoString("heard = {} function Heard() local s = table.concat(heard, ' ') heard = {} return s end");
    }

    // An object with the logo animation and a tracker, exposed to the scripts as `tracker`.
    SkeletonEventTracker* MakeLogo(const char* name = "Logo") {
        // A second call replaces both `logo` and the script global `tracker`, so PlayIntro and the
        // scripts act on the object made last.
        auto* object = GameObject::Create(name);
        logo = object->AddComponent<SkeletonAnimation>(LogoData());
        auto* tracker = object->AddComponent<SkeletonEventTracker>();
        lua().SetGlobal("tracker", tracker);
        return tracker;
    }
    void PlayIntro() { logo->state().SetAnimation(0, "Intro", false); }
    std::string Heard() { return lua().Call<std::string>("Heard"); }

    // Not owned, and null until MakeLogo has run; PlayIntro dereferences it without a check.
    SkeletonAnimation* logo = nullptr;
};

}  // namespace

TEST_F(SceneComponentsTest, TrackerCallsEachListenerOnceInOrderWithNameAndObject) {
    MakeLogo();
    lua().DoString(R"(
        function f(name, go) table.insert(heard, "f:" .. name .. "@" .. go.name) end
        function g(name, go) table.insert(heard, "g:" .. name .. "@" .. go.name) end
        tracker:AddEventListener(f)
        tracker:AddEventListener(g)
        tracker:AddEventListener(f)      -- already there: one entry
        assert(tracker.listenerCount == 2)
    )");
    PlayIntro();
    Step(20);  // 0.32 s: past "flash"
    EXPECT_EQ(Heard(), "f:flash@Logo g:flash@Logo");

    // Listeners are matched by function identity. The function written inline here is a new value
    // equal to no registered one, so only f goes and the count drops from 2 to 1.
    lua().DoString(R"(
        tracker:RemoveEventListener(f)
        tracker:RemoveEventListener(function() end)  -- never added: nothing
        assert(tracker.listenerCount == 1)
    )");
    Step(30);  // past "done"
    EXPECT_EQ(Heard(), "g:done@Logo");
}

// Three listeners are added but the reference count rises by two, since the nil entry holds no
// function.
TEST_F(SceneComponentsTest, DestroyingTheTrackerStopsDeliveryAndReleasesEveryListener) {
    const std::size_t before = lua().LiveFunctionRefs();
    SkeletonEventTracker* tracker = MakeLogo();
    lua().DoString(R"(
        tracker:AddEventListener(function(n) table.insert(heard, "a:" .. n) end)
        tracker:AddEventListener(function(n) table.insert(heard, "b:" .. n) end)
        tracker:AddEventListener(nil)   -- an empty entry: kept, skipped by delivery
    )");
    EXPECT_EQ(lua().LiveFunctionRefs(), before + 2);
    PlayIntro();
    Step(20);
    EXPECT_EQ(Heard(), "a:flash b:flash");

    // The count is compared before another frame is stepped, so the references must be released by
    // the destruction itself and not by a later update.
    GameObject::DestroyComponent(tracker);
    EXPECT_EQ(lua().LiveFunctionRefs(), before);
    Step(30);
    EXPECT_EQ(Heard(), "") << "the animation goes on, its events reach nobody";
    // The tracker must also have left the animation's own event list, because the animation
    // outlives it and would otherwise call into a destroyed component.
    EXPECT_EQ(logo->state().onEvent.size(), 0u);
}

// The error ends the delivery of that event only, and surfaces in the log instead of leaving Step.
// The raising listener stays registered, which is why "last" is missing again when "done" fires.
TEST_F(SceneComponentsTest, ListenerErrorSkipsTheLaterOnesAndTheHostGoesOn) {
    MakeLogo();
    lua().DoString(R"(
        tracker:AddEventListener(function(n) table.insert(heard, "first:" .. n) end)
        tracker:AddEventListener(function(n) error("listener broke on " .. n) end)
        tracker:AddEventListener(function(n) table.insert(heard, "last:" .. n) end)
    )");
    PlayIntro();
    {
        LogRecorder log;
        Step(20);
        EXPECT_TRUE(log.Contains("listener broke on flash"));
    }
    EXPECT_EQ(Heard(), "first:flash");
    Step(30);
    EXPECT_EQ(Heard(), "first:done") << "the next event is delivered again";
}

// The list shrinks while it is being delivered. `other` was registered when the event fired, yet
// must not be called once removed, and `late` must still get its turn although two entries before
// it have gone; a plain index loop over the live list would skip it.
TEST_F(SceneComponentsTest, ListenerRemovingItselfOrAnotherDuringDelivery) {
    MakeLogo();
    lua().DoString(R"(
        function once(n) table.insert(heard, "once:" .. n) tracker:RemoveEventListener(once) tracker:RemoveEventListener(other) end
        function other(n) table.insert(heard, "other:" .. n) end
        function late(n) table.insert(heard, "late:" .. n) end
        tracker:AddEventListener(once)
        tracker:AddEventListener(other)
        tracker:AddEventListener(late)
    )");
    PlayIntro();
    Step(20);
    EXPECT_EQ(Heard(), "once:flash late:flash");
    Step(30);
    EXPECT_EQ(Heard(), "late:done");
}

TEST_F(SceneComponentsTest, NoFunctionReferenceOutlivesTrackersBridgesPlayersAndManagers) {
    const std::size_t before = lua().LiveFunctionRefs();
    lua().DoString("SoundSystem = {PlaySoundOfName = function() end}");
    // Trackers on active objects, on an inactive one (never awoken), and from a template copy.
    MakeLogo("A");
    lua().DoString("tracker:AddEventListener(function() end) tracker:AddEventListener(print)");
    // Deactivated before the tracker is added, so the listener's release cannot depend on the
    // component having been awoken.
    auto* sleeping = GameObject::Create("Sleeping");
    sleeping->SetActive(false);
    lua().SetGlobal("sleeper", sleeping->AddComponent<SkeletonEventTracker>());
    lua().DoString("sleeper:AddEventListener(function() end)");
    auto* button = GameObject::Create("Button");
    button->AddComponent<SoundPlayer>()->PlaySound("click");
    host->AddComponent<SoundManager>();
    host->AddComponent<ObjectPoolManager>();
    // A panel's bridge with a click and a press on its button.
    auto* panel = GameObject::Create("Panel");
    GameObject::Create("Ok", panel);
    lua().SetGlobal("bridge", panel->AddComponent<LuaBehaviour>());
    lua().SetGlobal("ok", panel->FindChild("Ok"));
    lua().DoString("bridge:AddClick(ok, function() end) bridge:AddPress(ok, function() end)");
    // Two on the tracker of A, one on the sleeping tracker, and a click and a press on the bridge
    // make five. The sound player and the two managers add none.
    EXPECT_EQ(lua().LiveFunctionRefs(), before + 5);

    for (const char* name : {"A", "Button", "Panel"}) GameObject::Destroy(GameObject::Find(name));
    GameObject::Destroy(sleeping);
    // Only the components are destroyed here, since the host object belongs to the fixture.
    for (auto* c : std::vector<Component*>{host->GetComponent<SoundManager>(), host->GetComponent<ObjectPoolManager>()})
        GameObject::DestroyComponent(c);
    // One frame passes before counting, so that deferred destruction has been carried out.
    Step(1);
    EXPECT_EQ(lua().LiveFunctionRefs(), before);
}

// Activation brings both an enable and a start, and handling both would localize twice. The enable
// therefore counts only once the component has started.
TEST_F(SceneComponentsTest, LocalizeOnceOnFirstActivationAndAgainOnEveryLaterEnable) {
    lua().DoString(R"(
        LocalizationManager = {}
        function LocalizationManager.DoLocalize(go, key) table.insert(heard, go.name .. "=" .. key) end
    )");
    auto* title = GameObject::Create("Title");
    title->SetActive(false);
    auto* localize = title->AddComponent<LuaLocalize>();
    localize->key = "menu.title";
    title->SetActive(true);  // the enable before the start does nothing
    EXPECT_EQ(Heard(), "");
    // Three frames instead of one, so a call repeated on each update would show as extra entries.
    Step(3);
    EXPECT_EQ(Heard(), "Title=menu.title") << "exactly once on the first activation";

    // Toggling the object and toggling the component are two separate routes to an enable. Each
    // gives one entry, and no frame is needed in between.
    title->SetActive(false);
    title->SetActive(true);
    localize->SetEnabled(false);
    localize->SetEnabled(true);
    EXPECT_EQ(Heard(), "Title=menu.title Title=menu.title");

    // An empty key is passed on as it is; a missing script function is logged, the host goes on.
    auto* empty = GameObject::Create("Empty")->AddComponent<LuaLocalize>();
    Step();
    EXPECT_EQ(Heard(), "Empty=");
    EXPECT_TRUE(empty->started());
    lua().DoString("LocalizationManager = nil");
    LogRecorder log;
    // The key can still be set after adding the component to an active object, because the first
    // localization waits for the start in the next step.
    GameObject::Create("Lost")->AddComponent<LuaLocalize>()->key = "k";
    Step();
    EXPECT_TRUE(log.Contains("LocalizationManager.DoLocalize"));
    // Called by a script, the failure is an error of that script.
    lua().DoString(R"(
        local ok, err = pcall(function() LuaLocalize.Get(GameObject.Find('Lost')):OnLuaLocalize() end)
        assert(not ok and tostring(err):find('LocalizationManager.DoLocalize'), tostring(err))
    )");
}

TEST_F(SceneComponentsTest, AnimatorPlaysNamesInOrderAndRefusesUnknownOnes) {
    auto* animator = GameObject::Create("Page")->AddComponent<Animator>();
    animator->clips = {{"A", 0.5f}, {"B", 1.0f}, {"Flash", 0}};
    LogRecorder log;
    // The unknown name is logged and dropped while the rest stay queued, leaving A, Flash and B.
    animator->PlayInOrder({"A", "Nope", "Flash", "B"});
    EXPECT_EQ(animator->currentAnimation(), "A");
    Engine::Instance().StepFrames(3, 0.1f);
    EXPECT_EQ(animator->currentAnimation(), "A");
    Engine::Instance().StepFrames(3, 0.1f);  // 0.6 s: A ended, Flash took no time, B runs
    EXPECT_EQ(animator->currentAnimation(), "B");
    // Time left over from a finished clip carries into the next: 0.6 s less 0.5 for A and 0 for
    // Flash leaves 0.1 s in B.
    EXPECT_NEAR(animator->time(), 0.1f, 1e-4);
    EXPECT_TRUE(log.Contains("Animator on Page: no animation Nope"));
    Engine::Instance().StepFrames(10, 0.1f);
    EXPECT_FALSE(animator->isPlaying());
    EXPECT_EQ(animator->currentAnimation(), "B") << "the last one holds its end";
    // Flash is recorded as played although its zero length means no check between frames could
    // ever see it as the current animation.
    EXPECT_EQ(animator->played(), (std::vector<std::string>{"A", "Flash", "B"}));
    EXPECT_FALSE(animator->Play("Nope"));
}

TEST_F(SceneComponentsTest, ComicSequenceFromATemplateIsReadAndBuiltByTheScripts) {
    // The sequence on the root names animators on its children by object name, so those references
    // can be resolved only once the children exist.
    auto comic = std::make_shared<ObjectTemplate>("Comic", TemplateNode::FromJson(nlohmann::json::parse(R"({
        "name": "Comic",
        "components": [{"type": "ComicSequence", "fields": {"PageSequence": [
            {"animator": {"object": "Page1"}, "AnimationSequence": ["In", "Hold"]},
            {"animator": {"object": "Page2"}, "AnimationSequence": ["In"]}]}}],
        "children": [
            {"name": "Page1", "components": [{"type": "Animator", "fields": {"clips": [{"name": "In", "length": 0.2}, {"name": "Hold", "length": 0.5}]}}]},
            {"name": "Page2", "components": [{"type": "Animator", "fields": {"clips": [{"name": "In", "length": 0.2}]}},
                                             {"type": "LuaLocalize", "fields": {"key": "comic.page2"}}]}]})")));
    GameObject* copy = comic->Instantiate();
    ASSERT_TRUE(copy);
    lua().SetGlobal("comic", copy);
    lua().DoString(R"(
        local seq = ComicSequence.Get(comic)
        local pages = seq.PageSequence
        assert(#pages == 2)
        assert(pages[1].animator == Animator.Get(comic.transform:Find("Page1").gameObject))
        assert(table.concat(pages[1].AnimationSequence, ",") == "In,Hold")
        assert(LuaLocalize.Get(comic.transform:Find("Page2").gameObject).key == "comic.page2")
        pages[1]:Play()
        -- A page made by the scripts, written into the sequence.
        local extra = ComicPage.New(pages[2].animator, {"In"})
        pages[2].AnimationSequence = {"In", "In"}
        seq.PageSequence = {pages[1], pages[2], extra}
        assert(#seq.PageSequence == 3 and seq.PageSequence[2].AnimationSequence[2] == "In")
        assert(ComicPage.New():Play() == false)
    )");
    auto* page1 = copy->FindChild("Page1")->GetComponent<Animator>();
    // The script's Play call queued "In" (0.2 s) and then "Hold" (0.5 s), so 0.3 s lands 0.1 s
    // into "Hold".
    Engine::Instance().StepFrames(3, 0.1f);
    EXPECT_EQ(page1->currentAnimation(), "Hold");
    // The page entry stays in the sequence after its animator is destroyed, and scripts then read
    // the animator as nil instead of reaching a dead object.
    GameObject::DestroyImmediate(copy->FindChild("Page2"));
    lua().DoString("assert(ComicSequence.Get(comic).PageSequence[2].animator == nil)");
}
