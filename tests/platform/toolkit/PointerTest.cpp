/*
 * Simulates clicks, presses and releases on scene objects and checks which handlers hear them.
 * Events go from the static Pointer calls to the target's components: a Recorder, which appends
 * one word per call to a vector owned by the test, or an EventListener with assignable slots.
 * Pointer remembers the pressed object between calls, so Press, the stepped frames and Release
 * have to come in that order. Long presses depend on engine time, which the tests advance in fixed
 * steps.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ToolkitFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/EventListener.h"
#include "platform/toolkit/Pointer.h"

using namespace brimble::engine;
using namespace brimble::toolkit;

namespace {

// Records every pointer event its object receives.
class Recorder : public Component, public PointerHandler {
public:
    // Borrowed, not owned. The handlers dereference it unchecked, so a test has to set it right
    // after AddComponent, before any event can arrive.
    std::vector<std::string>* events = nullptr;
    void OnClick() override { events->push_back("click"); }
    void OnPress(bool pressed) override { events->push_back(pressed ? "down" : "up"); }
    void OnLongPress() override { events->push_back("long"); }
};

using Events = std::vector<std::string>;

}  // namespace

TEST_F(ToolkitTest, ListenerSlotsAreReplacedByAssignment) {
    auto* go = GameObject::Create("go");
    Events events;
    auto* listener = EventListener::Get(go);
    listener->onClick = [&](GameObject*) { events.push_back("first click"); };
    listener->onPress = [&](GameObject*, bool) { events.push_back("first press"); };
    // A second part of the program fetches the same listener and assigns the click slot only.
    EXPECT_EQ(EventListener::Get(go), listener);
    EventListener::Get(go)->onClick = [&](GameObject* o) { events.push_back("second click on " + o->name()); };
    EXPECT_EQ(go->GetComponents<EventListener>().size(), 1u);

    EXPECT_TRUE(Pointer::Click(go));
    // Nothing releases this press, so the press slot runs once. It still holds the first function,
    // because only the click slot was reassigned.
    Pointer::Press(go);
    EXPECT_EQ(events, (Events{"second click on go", "first press"}));
}

TEST_F(ToolkitTest, ObjectsThatCannotTakeEventsRefuseThem) {
    Events events;
    auto* parent = GameObject::Create("parent");
    auto* child = GameObject::Create("child", parent);
    child->AddComponent<Recorder>()->events = &events;
    auto* disabledButton = GameObject::Create("disabled");
    disabledButton->AddComponent<Button>()->isEnabled = false;
    // This recorder could take the click, so the refusal has to come from the disabled button
    // beside it.
    disabledButton->AddComponent<Recorder>()->events = &events;
    auto* bare = GameObject::Create("bare");

    parent->SetActive(false);
    EXPECT_FALSE(Pointer::Click(child));  // inactive in the hierarchy
    EXPECT_FALSE(Pointer::Press(child));
    EXPECT_FALSE(Pointer::Click(disabledButton));
    EXPECT_FALSE(Pointer::Click(bare));  // nobody listens
    EXPECT_FALSE(Pointer::Click(nullptr));
    auto* gone = GameObject::Create("gone");
    gone->AddComponent<Recorder>()->events = &events;
    GameObject::DestroyImmediate(gone);
    EXPECT_FALSE(Pointer::Click(gone));
    // Both the child's and the destroyed object's recorders write here, so one check covers every
    // refusal above.
    EXPECT_TRUE(events.empty());

    parent->SetActive(true);
    EXPECT_TRUE(Pointer::Click(child));
    EXPECT_EQ(events, (Events{"click"}));
}

TEST_F(ToolkitTest, FailingHandlerIsLoggedAndTheOthersStillRun) {
    auto* go = GameObject::Create("Retry");
    Events events;
    // The throwing listener is attached before the recorder, and the click still counts as
    // delivered although one handler failed.
    EventListener::Get(go)->onClick = [](GameObject*) { throw std::runtime_error("no address"); };
    go->AddComponent<Recorder>()->events = &events;
    EXPECT_TRUE(Pointer::Click(go));
    EXPECT_EQ(events, (Events{"click"}));
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("Exception"), std::string::npos) << logLines[0];
    EXPECT_NE(logLines[0].find("'Retry'"), std::string::npos) << logLines[0];
    EXPECT_NE(logLines[0].find("no address"), std::string::npos) << logLines[0];
}

TEST_F(ToolkitTest, HandlerMayReplaceItselfOrDestroyItsObject) {
    auto* go = GameObject::Create("go");
    Events events;
    auto* listener = EventListener::Get(go);
    // The handler's captured state must outlive its own replacement (checked by ASan).
    listener->onClick = [&events, listener,
                         tag = std::string("first handler, long enough to live on the heap")](GameObject*) {
        // This overwrites the slot whose handler is running. Since `tag` is read only afterwards,
        // calling the slot in place would read freed memory.
        listener->onClick = [&events](GameObject*) { events.push_back("second"); };
        events.push_back(tag);
    };
    Pointer::Click(go);
    Pointer::Click(go);
    EXPECT_EQ(events, (Events{"first handler, long enough to live on the heap", "second"}));
    events.clear();

    auto* doomed = GameObject::Create("doomed");
    // After this handler the recorder no longer exists, so the dispatch must not go on to the
    // components it found at the start.
    EventListener::Get(doomed)->onClick = [](GameObject* o) { GameObject::DestroyImmediate(o); };
    doomed->AddComponent<Recorder>()->events = &events;
    Pointer::Click(doomed);
    EXPECT_TRUE(events.empty());  // the recorder went with its object
}

TEST_F(ToolkitTest, PressReleaseAndLongPress) {
    auto* go = GameObject::Create("go");
    Events events;
    go->AddComponent<Recorder>()->events = &events;
    Pointer::longPressTime = 0.5f;

    // A short press is a tap: down, up, click.
    Pointer::Press(go);
    // 0.2 s of the 0.5 s hold time, so the release still counts as a tap.
    engine().StepFrames(2, 0.1f);
    EXPECT_TRUE(Pointer::Release());
    EXPECT_EQ(events, (Events{"down", "up", "click"}));
    EXPECT_FALSE(Pointer::Release());

    // Held: one long press once the hold time has passed, and no click on release.
    events.clear();
    Pointer::Press(go);
    // Four frames make 0.4 s, just short of the hold time; the fifth reaches 0.5 s and fires the
    // long press.
    engine().StepFrames(4, 0.1f);
    EXPECT_EQ(events, (Events{"down"}));
    engine().StepFrames(1, 0.1f);
    EXPECT_EQ(events, (Events{"down", "long"}));
    // Another full second held must not repeat the long press.
    engine().StepFrames(10, 0.1f);
    Pointer::Release();
    EXPECT_EQ(events, (Events{"down", "long", "up"}));

    // An object deactivated while pressed ends the press without events.
    events.clear();
    Pointer::Press(go);
    go->SetActive(false);
    // Long enough for a long press, had the deactivation not ended it.
    engine().StepFrames(10, 0.1f);
    EXPECT_EQ(Pointer::pressedObject(), nullptr);
    EXPECT_FALSE(Pointer::Release());
    EXPECT_EQ(events, (Events{"down"}));
}

TEST_F(ToolkitTest, NewPressEndsTheEarlierOneWithoutClick) {
    auto* a = GameObject::Create("a");
    auto* b = GameObject::Create("b");
    Events ea, eb;
    a->AddComponent<Recorder>()->events = &ea;
    b->AddComponent<Recorder>()->events = &eb;
    Pointer::Press(a);
    // Pressing b releases a on the spot: a gets its "up" but no click.
    Pointer::Press(b);
    engine().StepFrames(10, 0.1f);  // only b's press can turn long now
    Pointer::Release();
    EXPECT_EQ(ea, (Events{"down", "up"}));
    EXPECT_EQ(eb, (Events{"down", "long", "up"}));
}
