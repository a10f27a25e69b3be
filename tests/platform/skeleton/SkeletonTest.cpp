/*
 * Checks skeleton documents from parsing, through playback on an AnimationState, to the
 * SkeletonAnimation component, mainly by comparing notifications with expected lists of strings.
 * The fixture resets the engine around each test and collects log lines, so errors that are logged
 * rather than thrown can be checked as well. Playback tests that record events attach their
 * recorder before an animation is set, then advance time by hand, so the lists also contain the
 * start notification.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/skeleton/AnimationState.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/skeleton/SkeletonData.h"
#include "platform/skeleton/SkeletonTypes.h"

using namespace brimble::engine;
using namespace brimble::skeleton;

namespace {

using Events = std::vector<std::string>;

// The engine and the stderr switch are process-wide, so TearDown puts both back; otherwise one
// test's objects or log setting would carry over into the next.
class SkeletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        Log::SetStderr(false);
        // The handler writes into this fixture, so it must be unsubscribed before the fixture is
        // destroyed. Each line is stored as type, colon and message, the form the tests compare
        // with.
        m_log = Log::Subscribe([this](const std::string& m, const std::string&, LogType t) {
            logLines.push_back(std::string(LogTypeName(t)) + ": " + m);
        });
    }
    void TearDown() override {
        Log::Unsubscribe(m_log);
        Log::SetStderr(true);
        Engine::Reset();
    }

    // A one-second "Loading" with keys at its start, middle and end, and a short "Intro".
    static std::shared_ptr<const SkeletonData> Logo() {
        // The keys of "Loading" are deliberately out of time order, and its "tick" key overrides
        // the definition's string but not its int, so one document serves both the sorting and the
        // default-value checks.
        return std::make_shared<const SkeletonData>(SkeletonData::FromJson(R"({
            "events": {"tick": {"int": 7, "string": "default"}},
            "animations": {
                "Loading": {"duration": 1.0, "events": [
                    {"name": "end", "time": 1.0}, {"name": "tick", "time": 0.5, "string": "half"},
                    {"name": "begin", "time": 0}]},
                "Intro": {"duration": 0.4, "events": [{"name": "shown", "time": 0.2}]}
            }})",
                                                                           "logo"));
    }

    // Records every notification of a state as "start Loading", "event tick", ...
    static void Record(AnimationState& state, Events& out) {
        // The handlers hold the list by reference, so it must still exist whenever the state
        // notifies.
        state.onStart.Subscribe([&out](TrackEntry& e) { out.push_back("start " + e.animation().name); });
        state.onEnd.Subscribe([&out](TrackEntry& e) { out.push_back("end " + e.animation().name); });
        state.onComplete.Subscribe([&out](TrackEntry& e) { out.push_back("complete " + e.animation().name); });
        state.onEvent.Subscribe([&out](TrackEntry&, const Event& ev) { out.push_back("event " + ev.name()); });
    }

    // Lines are kept in order of arrival, so back() is the newest one.
    std::vector<std::string> logLines;

private:
    int m_log = 0;
};

}  // namespace

TEST_F(SkeletonTest, DocumentErrorsNameWhatWasWrong) {
    // Each case pairs a faulty document with a fragment of the message it must produce. Fragments
    // are enough because the message also carries the skeleton's name, which is checked
    // separately.
    const struct {
        const char* json;
        const char* expected;
    } cases[] = {
        {"{", "not valid JSON"},
        {R"({"animations": 9e999999})", "not valid JSON"},  // a number beyond a double
        {R"({"animations": {"Loading": {"duration": 1e400}}})", "not valid JSON at animations.Loading.duration: "},
        {"[]", "the document is an array"},
        {"{}", "\"animations\" is missing"},
        {R"({"animations": []})", "\"animations\" is an array"},
        {R"({"animations": {"Loading": {}}})", "animation 'Loading': \"duration\" is missing"},
        {R"({"animations": {"Loading": {"duration": "1"}}})", "\"duration\" is a text, expected a number"},
        {R"({"animations": {"Loading": {"duration": -1}}})", "duration must be a number of seconds >= 0"},
        {R"({"animations": {"Loading": {"duration": 1, "events": [{"name": "x", "time": 1.5}]}}})",
         "event 'x': time must lie between 0 and the duration"},
        {R"({"animations": {"Loading": {"duration": 1, "events": [{"time": 0.5}]}}})", "event #0: \"name\" is missing"},
        {R"({"animations": {"Loading": {"duration": 1, "events": [{"name": "x", "time": 0, "int": 1.5}]}}})",
         "\"int\" is a number, expected an integer"},
        {R"({"events": {"x": 1}, "animations": {}})", "event 'x' is a number, expected an object"},
    };
    for (const auto& c : cases) {
        try {
            SkeletonData::FromJson(c.json, "logo");
            // Reached only when FromJson returned without throwing, so an accepted document counts
            // as a failure.
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const SkeletonDataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("skeleton 'logo'"), std::string::npos) << e.what();
        }
    }
    // A file that cannot be read is reported with the same exception type as a faulty document, so
    // callers need only one handler.
    EXPECT_THROW(SkeletonData::FromFile("/nonexistent/logo.json"), SkeletonDataError);
}

TEST_F(SkeletonTest, KeysAreSortedAndTakeDefinitionValuesUnlessOverridden) {
    auto data = Logo();
    const AnimationData* loading = data->FindAnimation("Loading");
    // A fatal check, because the following lines dereference the pointer; the size check below
    // guards the indexing in the same way.
    ASSERT_NE(loading, nullptr);
    ASSERT_EQ(loading->events.size(), 3u);
    EXPECT_EQ(loading->events[0].name, "begin");
    EXPECT_EQ(loading->events[1].name, "tick");
    EXPECT_EQ(loading->events[1].intValue, 7);           // from the definition
    EXPECT_EQ(loading->events[1].stringValue, "half");   // the key's own
    ASSERT_NE(data->FindEvent("end"), nullptr);          // defined by its use
    EXPECT_EQ(data->FindAnimation("loading"), nullptr);  // names are exact
}

// The same span of time gives the same notifications whatever the frame size, loop
// boundaries included: last keys of a loop, its completion, then the next loop's first keys.
TEST_F(SkeletonTest, LoopingReportsEveryLoopInOrderWhateverTheStepSize) {
    // 2.6 s of a one-second loop is two full loops plus 0.6 s. The third loop has therefore passed
    // "begin" at 0 and "tick" at 0.5, but not "end" at 1.0.
    const Events expected{"start Loading",    "event begin", "event tick", "event end",
                          "complete Loading", "event begin", "event tick", "event end",
                          "complete Loading", "event begin", "event tick"};
    // Every pair multiplies to 2.6 s: 26 x 0.1, 13 x 0.2, 2 x 1.3 and 1 x 2.6. The last one
    // crosses two loop boundaries in a single update.
    for (const auto& [step, count] : {std::pair{0.1f, 26}, {0.2f, 13}, {1.3f, 2}, {2.6f, 1}}) {
        AnimationState state(Logo());
        Events events;
        Record(state, events);
        TrackEntry* entry = state.SetAnimation(0, "Loading", true);
        ASSERT_NE(entry, nullptr);
        for (int i = 0; i < count; ++i) state.Update(step);
        EXPECT_EQ(events, expected) << "step " << step;
        EXPECT_EQ(entry->completedLoops(), 2);
        // Adding a float step up to 26 times accumulates rounding, hence a tolerance instead of an
        // exact comparison.
        EXPECT_NEAR(entry->animationTime(), 0.6f, 1e-4);
    }
}

TEST_F(SkeletonTest, NonLoopingCompletesOnceAndHoldsUntilReplaced) {
    AnimationState state(Logo());
    Events events;
    Record(state, events);
    TrackEntry* intro = state.SetAnimation(0, "Intro", false);
    // "Intro" lasts 0.4 s with its key at 0.2. The first update reaches 0.3 and fires the key, the
    // second passes 0.4 and completes, and the long third one must add nothing.
    state.Update(0.3f);
    state.Update(0.3f);
    state.Update(5.0f);
    EXPECT_EQ(events, (Events{"start Intro", "event shown", "complete Intro"}));
    // A completed entry stays current with its time held at the duration, so no "end" is reported
    // until something replaces or clears it.
    EXPECT_EQ(state.GetCurrent(0), intro);
    EXPECT_FLOAT_EQ(intro->animationTime(), 0.4f);

    events.clear();
    state.SetAnimation(0, "Loading", true);
    // The old entry's end is reported before the new entry's start. Clearing the track below
    // reports an end without a completion, since "Loading" never reached its duration.
    EXPECT_EQ(events, (Events{"end Intro", "start Loading"}));
    events.clear();
    state.ClearTrack(0);
    EXPECT_EQ(events, (Events{"end Loading"}));
    EXPECT_EQ(state.GetCurrent(0), nullptr);
}

TEST_F(SkeletonTest, UnknownAnimationIsLoggedAndLeavesTheTrack) {
    AnimationState state(Logo());
    TrackEntry* current = state.SetAnimation(0, "Loading", true);
    // A failed lookup must happen before the track is touched: the caller gets null and one logged
    // error, while the running entry stays current.
    EXPECT_EQ(state.SetAnimation(0, "Lodaing", true), nullptr);
    EXPECT_EQ(state.GetCurrent(0), current);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "Error: animation not found: Lodaing (skeleton 'logo')");

    // A state without data refuses every name. Each of the two calls adds one log line, the
    // negative track index included, which brings the total from 1 to 3.
    AnimationState empty;
    EXPECT_EQ(empty.SetAnimation(0, "Loading", true), nullptr);
    EXPECT_EQ(empty.SetAnimation(-1, "Loading", true), nullptr);
    EXPECT_EQ(logLines.size(), 3u);
}

// Subscribers that change the track from inside a notification: the replaced entry stops at
// once (no more of its keys in that update), and nothing is used after it is freed (ASan).
TEST_F(SkeletonTest, SubscribersMayReplaceTheAnimationTheyAreToldAbout) {
    AnimationState state(Logo());
    Events events;
    Record(state, events);
    // Subscribed after Record, so "event tick" is already listed when the replacement adds "end
    // Loading" and "start Intro".
    state.onEvent.Subscribe([&](TrackEntry& e, const Event& ev) {
        if (ev.name() == "tick") state.SetAnimation(e.trackIndex(), "Intro", false);
    });
    int completes = 0;
    int handle = 0;
    // The handle is captured by reference because Subscribe returns it only after the lambda has
    // been built.
    handle = state.onComplete.Subscribe([&](TrackEntry&) {
        ++completes;
        state.onComplete.Unsubscribe(handle);  // leaves during the notification
    });
    state.SetAnimation(0, "Loading", true);
    state.Update(2.0f);  // would pass "end" and a whole loop if Loading kept going
    // The replacement happens at 0.5 s of a 2 s update, yet "event shown" is absent: the rest of
    // that update is not handed to the new entry.
    EXPECT_EQ(events, (Events{"start Loading", "event begin", "event tick", "end Loading", "start Intro"}));
    state.Update(1.0f);
    EXPECT_EQ(completes, 1);
    state.SetAnimation(0, "Loading", false);
    state.Update(1.0f);
    EXPECT_EQ(completes, 1);
}

TEST_F(SkeletonTest, ComponentFollowsTheFrameLoopWhileActive) {
    auto* go = GameObject::Create("Logo");
    // The object is inactive before the component is added, so the fields below can be set before
    // Awake reads them.
    go->SetActive(false);
    auto* logo = go->AddComponent<SkeletonAnimation>(Logo());
    logo->initialAnimation = "Intro";
    logo->timeScale = 2;
    Events events;
    Record(logo->state(), events);
    Engine::Instance().StepFrames(10, 0.1f);
    EXPECT_TRUE(events.empty());  // not created yet

    go->SetActive(true);  // Awake starts the initial animation
    EXPECT_EQ(events, (Events{"start Intro"}));
    // One frame of 0.1 s at timeScale 2 advances the animation to 0.2, exactly the time of
    // "shown"; the next frame reaches the 0.4 s duration and completes it.
    Engine::Instance().StepFrames(1, 0.1f);  // 0.2 s of animation
    EXPECT_EQ(events, (Events{"start Intro", "event shown"}));
    Engine::Instance().StepFrames(1, 0.1f);
    EXPECT_EQ(events, (Events{"start Intro", "event shown", "complete Intro"}));

    logo->state().SetAnimation(0, "Loading", true);
    go->SetActive(false);
    Engine::Instance().StepFrames(10, 0.1f);
    // Ten frames on the inactive object leave the new entry at its starting time.
    EXPECT_FLOAT_EQ(logo->state().GetCurrent(0)->trackTime(), 0);
}

TEST_F(SkeletonTest, RegisteredComponentTakesItsDocumentFromTemplateFields) {
    ComponentRegistry registry;
    SkeletonTypes::Register(registry);
    auto* go = GameObject::Create("Logo");
    // Kept inactive until the fields are applied, because activation is what starts the initial
    // animation.
    go->SetActive(false);
    auto* logo = dynamic_cast<SkeletonAnimation*>(registry.Create(*go, "SkeletonAnimation"));
    ASSERT_NE(logo, nullptr);
    FieldContext ctx;
    ctx.root = go;
    ctx.templateName = "StartUp";
    auto fields = nlohmann::json::parse(R"({"skeleton": {"animations": {"Loading": {"duration": 2}}},
                                            "initialAnimation": "Loading", "initialLoop": true})");
    // The result counts the fields that were set: skeleton, initialAnimation and initialLoop.
    EXPECT_EQ(registry.ApplyFields(*logo, "SkeletonAnimation", fields, ctx), 3);
    go->SetActive(true);
    ASSERT_NE(logo->state().GetCurrent(0), nullptr);
    EXPECT_TRUE(logo->state().GetCurrent(0)->loop);

    auto bad = nlohmann::json::parse(R"({"skeleton": {"animations": {"Loading": {"duration": -2}}}})");
    // A faulty document does not throw out of ApplyFields. It is logged and left out of the count,
    // under a name made from the template name and the object, "StartUp/Logo".
    EXPECT_EQ(registry.ApplyFields(*logo, "SkeletonAnimation", bad, ctx), 0);
    ASSERT_FALSE(logLines.empty());
    EXPECT_NE(logLines.back().find("skeleton 'StartUp/Logo': animation 'Loading'"), std::string::npos) << logLines.back();
}
