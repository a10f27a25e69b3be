/*
 * Exercises the framework's message bus and manager table: the Controller maps names to commands
 * and receivers, and the AppFacade sends messages and keeps managers by name. Further tests follow
 * start-up, restart and the NetworkManager's event queue, whose events reach a command as
 * messages. Receivers write to the shared g_log and commands to static members, since tests hold
 * no command instance. The fixture clears the host around each of its tests; these static records
 * are reset separately, before use.
 */
#include "framework/AppConst.h"
#include "framework/Base.h"
#include "framework/Main.h"
#include "framework/Message.h"
#include "framework/NetworkManager.h"
#include "framework/NotiConst.h"
#include "framework/ScriptHost.h"
#include "framework/StartUpCommand.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"

#include <gtest/gtest.h>

#include <optional>

#include "HostReset.h"

using namespace brimble;
using engine::Engine;
using engine::GameObject;

namespace {

// Shared by the receivers of all tests here, so one list shows who heard what and in which order.
// SetUp empties it.
std::vector<std::string> g_log;

class Receiver : public View {
public:
    std::string tag;
    // One entry per delivery in the form tag:name:body, such as "b:Ping:x". A message without a
    // body is logged with "null".
    void OnMessage(IMessage& m) override { g_log.push_back(tag + ":" + m.Name() + ":" + BodyText(m.Body())); }
};

// Commands are registered by type through CommandOf, so the test has no object to ask and the
// count is static.
class CountingCommand : public ControllerCommand {
public:
    static inline int runs = 0;
    void Execute(IMessage&) override { ++runs; }
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before as well as after, so a test does not depend on what ran earlier in the
        // process.
        brimble::testing::ClearHost();
        g_log.clear();
        CountingCommand::runs = 0;
    }
    void TearDown() override { brimble::testing::ClearHost(); }
    Receiver* MakeReceiver(const std::string& tag) {
        // The GameObject owns the component; the returned pointer is valid until that object is
        // destroyed. The receiver hears nothing until a test registers it.
        auto* r = GameObject::Create(tag)->AddComponent<Receiver>();
        r->tag = tag;
        return r;
    }
};

}  // namespace

TEST_F(FrameworkTest, ReceiversGetMessagesOnceInFirstRegistrationOrder) {
    auto* a = MakeReceiver("a");
    auto* b = MakeReceiver("b");
    auto& c = Controller::Instance();
    // b registers first although a was created first, so the expected order b, a follows
    // registration and not creation.
    c.RegisterViewCommand(b, {"Ping"});
    c.RegisterViewCommand(a, {"Ping", "Ping"});
    // Registering again adds the new name Other and keeps b's place and single entry for Ping.
    c.RegisterViewCommand(b, {"Ping", "Other"});  // twice under the same name: told once
    // The launch screen's pattern: remove then register again leaves one registration per name.
    a->RemoveMessage(a, {"Ping"});
    // a already stood behind b, so taking it out and adding it again leaves the delivery order as
    // it was.
    a->RegisterMessage(a, {"Ping"});
    EXPECT_EQ(c.NamesOf(a), std::vector<std::string>{"Ping"});
    EXPECT_EQ(c.NamesOf(b), (std::vector<std::string>{"Ping", "Other"}));
    AppFacade::Instance().SendMessageCommand("Ping", std::string("x"));
    AppFacade::Instance().SendMessageCommand("Nobody");  // dropped without notice
    EXPECT_EQ(g_log, (std::vector<std::string>{"b:Ping:x", "a:Ping:x"}));
}

TEST_F(FrameworkTest, CommandTakesPrecedenceOverReceivers) {
    auto* a = MakeReceiver("a");
    Controller::Instance().RegisterViewCommand(a, {"Both"});
    // With a command and a receiver under one name, only the command runs. Registration of the
    // receiver is kept, which shows once the command is removed: the next send reaches it.
    AppFacade::Instance().RegisterCommand("Both", CommandOf<CountingCommand>());
    AppFacade::Instance().SendMessageCommand("Both");
    EXPECT_EQ(CountingCommand::runs, 1);
    EXPECT_TRUE(g_log.empty());
    AppFacade::Instance().RemoveCommand("Both");
    AppFacade::Instance().SendMessageCommand("Both");
    EXPECT_EQ(g_log.size(), 1u);
}

// The first receiver destroys the second during the same send. Delivery must therefore check that
// each receiver is alive when its turn comes; a check made once before the loop would still call
// the victim.
TEST_F(FrameworkTest, DestroyedReceiverIsSkippedEvenWithinOneDelivery) {
    class Killer : public View {
    public:
        GameObject* victim = nullptr;
        void OnMessage(IMessage&) override { GameObject::DestroyImmediate(victim); }
    };
    auto* killer = GameObject::Create("k")->AddComponent<Killer>();
    auto* victim = MakeReceiver("v");
    killer->victim = victim->gameObject();
    // The order matters: the killer has to be told first, or the victim would log the message
    // before it is destroyed.
    Controller::Instance().RegisterViewCommand(killer, {"M"});
    Controller::Instance().RegisterViewCommand(victim, {"M"});
    AppFacade::Instance().SendMessageCommand("M");
    EXPECT_TRUE(g_log.empty());
}

TEST_F(FrameworkTest, CallbackMessageCarriesItsActionAndToStringFollowsTheFormat) {
    class Confirmer : public View {
    public:
        void OnMessage(IMessage& m) override {
            // Messages sent without an action do not implement ICallback, so the cast gives null
            // and they are ignored. The bus never runs the action itself; the receiver decides.
            if (auto* cb = dynamic_cast<ICallback*>(&m)) cb->Callback()();
        }
    };
    auto* r = GameObject::Create("c")->AddComponent<Confirmer>();
    Controller::Instance().RegisterViewCommand(r, {"ErrorMessage"});
    int confirmed = 0;
    // The third argument is the action, which makes this a callback message. It runs within the
    // send, so the count can be checked right after.
    AppFacade::Instance().SendMessageCommand("ErrorMessage", std::string("oops"), [&] { ++confirmed; });
    EXPECT_EQ(confirmed, 1);
    // Missing body and type are each written as "null", so the text keeps its three lines.
    EXPECT_EQ(Message("N").ToString(), "Notification Name: N\nBody:null\nType:null");
    EXPECT_EQ(Message("N", std::string("b"), std::string("t")).ToString(), "Notification Name: N\nBody:b\nType:t");
}

TEST_F(FrameworkTest, NewFacadeEmptiesManagerTableButKeepsReceivers) {
    // AddManager with a type puts the new component on the object of this name, which must exist
    // first.
    auto* host = GameObject::Create("GameManager");
    auto* r = MakeReceiver("r");
    Controller::Instance().RegisterViewCommand(r, {"M"});
    auto* m1 = AppFacade::Instance().AddManager<Manager>("X");
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(AppFacade::Instance().AddManager<Manager>("X"), m1);  // no second component
    EXPECT_EQ(host->GetComponents<Manager>().size(), 1u);
    // Drops the facade with its table. The manager component lives on with its GameObject, and the
    // receivers belong to the Controller, so the message M still arrives.
    AppFacade::ClearInstance();
    EXPECT_EQ(AppFacade::Instance().GetManager<Manager>("X"), nullptr);
    AppFacade::Instance().SendMessageCommand("M");
    EXPECT_EQ(g_log.size(), 1u);
    AppFacade::Instance().AddManager("Y", r);
    // The first entry for a name wins, and the second call changes nothing.
    AppFacade::Instance().AddManager("Y", m1);  // an existing entry stays
    EXPECT_EQ(AppFacade::Instance().GetManagerObject("Y"), r);
    AppFacade::Instance().RemoveManager("Y");
    EXPECT_EQ(AppFacade::Instance().GetManagerObject("Y"), nullptr);
    EXPECT_EQ(r->gameObject()->GetComponent<Receiver>(), nullptr);  // the component was destroyed
}

namespace {
// Takes the place of the Lua manager: being an IScriptHost, it receives the calls meant for
// scripts and notes them as text. The list is static because the start-up code creates the
// component through a factory.
class ScriptSpy : public Manager, public IScriptHost {
public:
    static inline std::vector<std::string> calls;
    void StartMain() override {}
    void DoFile(const std::string&) override {}
    void Close() override {}
    void CallFunction(const std::string& module, const std::string& function,
                      const std::vector<ScriptValue>& args) override {
        std::string line = module + "." + function;
        // Integers are appended plain and strings in brackets, so Network.OnSocket with 101 and
        // "hi" becomes "Network.OnSocket 101 [hi]". Arguments of other types are left out of the
        // line.
        for (auto& a : args) {
            if (auto* i = std::get_if<int64_t>(&a)) line += " " + std::to_string(*i);
            if (auto* s = std::get_if<std::string>(&a)) line += " [" + *s + "]";
        }
        calls.push_back(line);
    }
};
}  // namespace

TEST_F(FrameworkTest, MainStartsTheFacadeWhichAddsTenManagersInOrderOnce) {
    ScriptSpy::calls.clear();
    std::vector<std::string> order;
    // Every manager gets a factory that notes its name and adds a plain Manager, so the real ones
    // are not started. Only the Lua entry differs, since the socket dispatch below needs a script
    // host.
    for (auto& name : StartUpCommand::ManagerOrder()) {
        if (name == ManagerName::Lua) {
            StartUpCommand::SetManagerType(name, [&order](GameObject& host) -> engine::Component* {
                order.push_back(ManagerName::Lua);
                return host.AddComponent<ScriptSpy>();
            });
        } else {
            // The name is captured by value because the factory runs after the loop has moved on;
            // order is captured by reference to collect the calls.
            StartUpCommand::SetManagerType(name, [&order, name](GameObject& host) -> engine::Component* {
                order.push_back(name);
                return host.AddComponent<Manager>();
            });
        }
    }
    auto* host = GameObject::Create("GameManager");
    // Main is added while the object is inactive, so it begins only with the activation and the
    // frame that follows.
    host->SetActive(false);
    host->AddComponent<Main>();
    host->SetActive(true);
    Engine::Instance().StepFrames(1, 0.016f);
    EXPECT_EQ(order, StartUpCommand::ManagerOrder());
    // Main, the ten managers, and the framework's teardown just before GameManager (the last),
    // so that it is destroyed right after it.
    EXPECT_EQ(host->components().size(), 12u);
    // size() is unsigned, so subtracting 2 from a smaller value would wrap. With 12 components the
    // index is 10, the last but one.
    ASSERT_GE(host->components().size(), 2u);
    EXPECT_NE(dynamic_cast<FrameworkTeardown*>(host->components()[host->components().size() - 2].get()), nullptr);
    // Start-up removes its own command, which is why a second START_UP adds no components.
    EXPECT_FALSE(AppFacade::Instance().HasCommand(NotiConst::START_UP));
    AppFacade::Instance().SendMessageCommand(NotiConst::START_UP);  // does nothing now
    EXPECT_EQ(host->components().size(), 12u);

    // Socket dispatch: no body calls no script; a body calls Network.OnSocket(key, buffer).
    AppFacade::Instance().SendMessageCommand(NotiConst::DISPATCH_MESSAGE);
    EXPECT_TRUE(ScriptSpy::calls.empty());
    AppFacade::Instance().SendMessageCommand(NotiConst::DISPATCH_MESSAGE, SocketEvent{Protocal::Connect, "hi"});
    EXPECT_EQ(ScriptSpy::calls, std::vector<std::string>{"Network.OnSocket 101 [hi]"});
}

TEST_F(FrameworkTest, RestartDestroysTheHostAfterATenthOfASecondAndReloadsSceneZero) {
    int loads = 0;
    Engine::Instance().RegisterScene(0, [&] { ++loads; });
    auto* host = GameObject::Create("GameManager");
    // The object would outlive a scene load, so its disappearance can only come from RestartGame.
    host->DontDestroyOnLoad();
    host->AddComponent<RestartGame>();
    // Five frames of 0.016 s make 0.08 s, short of the tenth of a second; three more make 0.128 s
    // and pass it.
    Engine::Instance().StepFrames(5, 0.016f);
    EXPECT_NE(GameObject::Find("GameManager"), nullptr);
    Engine::Instance().StepFrames(3, 0.016f);
    EXPECT_EQ(GameObject::Find("GameManager"), nullptr);
    EXPECT_EQ(loads, 1);
}

TEST(AppConstTest, DefaultsAsDocumented) {
    EXPECT_FALSE(AppConst::DebugMode);
    EXPECT_TRUE(AppConst::UpdateMode);
    EXPECT_EQ(AppConst::LAUNCH_FILE_NAME, "gamelaunchfiles.dat");
    EXPECT_EQ(AppConst::GAME_FILE_NAME, "gamefiles.dat");
    // ExtName is a C string, so its characters are compared and not the pointer.
    EXPECT_STREQ(AppConst::ExtName, ".bnd");
}

namespace {
// Unloads the socket manager from inside the delivery of the first event, as the resource
// manager's destroy step may when a script handler ends the game.
class UnloadingCommand : public ControllerCommand {
public:
    // Set by the test before the frame that delivers, since the command has no other way to the
    // manager.
    static inline NetworkManager* manager = nullptr;
    static inline std::vector<std::string> seen;
    void Execute(IMessage& m) override {
        // Noted before unloading, so the event that triggers the unload is itself in the list. A
        // body of another type would make any_cast throw.
        seen.push_back(std::any_cast<SocketEvent>(m.Body()).buffer);
        manager->Unload();
    }
};
}  // namespace

TEST_F(FrameworkTest, SocketEventsQueuedBehindAnUnloadAreNotForwarded) {
    auto* net = GameObject::Create("GameManager")->AddComponent<NetworkManager>();
    AppFacade::Instance().RegisterCommand(NotiConst::DISPATCH_MESSAGE, CommandOf<UnloadingCommand>());
    UnloadingCommand::manager = net;
    UnloadingCommand::seen.clear();
    net->AddEvent(Protocal::Connect, "first");
    // Both events wait in the queue before the first frame, so the unload happens with one still
    // pending. A second frame shows that it is not sent later either.
    net->AddEvent(Protocal::Connect, "second");
    Engine::Instance().StepFrames(2, 0.016f);
    EXPECT_EQ(UnloadingCommand::seen, std::vector<std::string>{"first"});
    EXPECT_TRUE(net->unloaded());
}

namespace {
// A dispatch that fails for the events whose buffer says so, as a script handler that raises.
class FailingCommand : public ControllerCommand {
public:
    static inline std::vector<std::string> seen;
    void Execute(IMessage& m) override {
        const std::string buffer = std::any_cast<SocketEvent>(m.Body()).buffer;
        // Noted before the throw, so failing events count as delivered too.
        seen.push_back(buffer);
        // rfind with position 0 tests for a prefix: "bad first" throws, "second" does not.
        if (buffer.rfind("bad", 0) == 0) throw std::runtime_error("dispatch of " + buffer + " failed");
    }
};
}  // namespace

TEST_F(FrameworkTest, AFailingSocketDispatchDoesNotDropTheRestOfItsBatch) {
    auto* net = GameObject::Create("GameManager")->AddComponent<NetworkManager>();
    AppFacade::Instance().RegisterCommand(NotiConst::DISPATCH_MESSAGE, CommandOf<FailingCommand>());
    FailingCommand::seen.clear();
    for (const char* buffer : {"bad first", "second", "bad third", "fourth"}) net->AddEvent(Protocal::Connect, buffer);
    engine::Log::SetStderr(false);
    // A single frame must deliver all four, so an exception has to be caught per event and not
    // around the batch. Log output is off because the failures are expected.
    Engine::Instance().StepFrames(1, 0.016f);
    engine::Log::SetStderr(true);
    EXPECT_EQ(FailingCommand::seen, (std::vector<std::string>{"bad first", "second", "bad third", "fourth"}));
}

TEST_F(FrameworkTest, ANameHeldByAnotherClassGetsNoSecondManager) {
    auto* host = GameObject::Create("GameManager");
    auto* r = MakeReceiver("r");
    AppFacade::Instance().AddManager("X", r);
    // The entry under X is a Receiver, which is not a Manager, so null is returned, and no
    // component may be left on the host as a side effect.
    EXPECT_EQ(AppFacade::Instance().AddManager<Manager>("X"), nullptr);
    EXPECT_TRUE(host->GetComponents<Manager>().empty());
    EXPECT_EQ(AppFacade::Instance().GetManagerObject("X"), r) << "the entry is not overwritten";
}

namespace {
// A receiver that is an engine object but not a component, so a test can place a new one at
// the address of a dead one (allocators, and the sanitizer's quarantine, decide otherwise).
class PlacedReceiver : public engine::Object, public IView {
public:
    explicit PlacedReceiver(std::string tag) : m_tag(std::move(tag)) {}
    void OnMessage(IMessage& m) override { g_log.push_back(m_tag + ":" + m.Name()); }

private:
    std::string m_tag;
};
}  // namespace

TEST_F(FrameworkTest, ReceiverAtADeadOnesAddressIsEnumeratedLast) {
    // The optional supplies fixed storage: reset destroys the receiver and emplace builds the next
    // one at the same address. Comparing addresses alone, the Controller would take the new one
    // for the old.
    std::optional<PlacedReceiver> slot;
    slot.emplace("dead");
    auto& c = Controller::Instance();
    c.RegisterViewCommand(&*slot, {"M", "Old"});
    auto* b = MakeReceiver("b");
    c.RegisterViewCommand(b, {"M"});
    slot.reset();  // destroyed without removing itself
    slot.emplace("new");
    EXPECT_TRUE(c.NamesOf(&*slot).empty()) << "the dead receiver's names are not the new one's";
    c.RegisterViewCommand(&*slot, {"M"});
    AppFacade::Instance().SendMessageCommand("M");
    AppFacade::Instance().SendMessageCommand("Old");
    // "new" comes after b although its address was registered first, and nobody hears Old, a name
    // only the dead receiver had.
    EXPECT_EQ(g_log, (std::vector<std::string>{"b:M:null", "new:M"}));
}

namespace {
// Looks itself up under its name from its own destruction.
class Probe : public Manager {
public:
    static inline engine::Object* seen = nullptr;

protected:
    // Runs during RemoveManager, so what it finds depends on whether the component is destroyed
    // before or after its entry is erased.
    void OnDestroy() override { seen = AppFacade::Instance().GetManagerObject("P"); }
};
}  // namespace

TEST_F(FrameworkTest, RemovedManagerFindsItselfWhileItIsDestroyed) {
    GameObject::Create("GameManager");
    auto* probe = AppFacade::Instance().AddManager<Probe>("P");
    ASSERT_NE(probe, nullptr);
    Probe::seen = nullptr;
    AppFacade::Instance().RemoveManager("P");
    // The manager still finds itself, so the entry must be erased only after the destruction.
    EXPECT_EQ(Probe::seen, probe);
    EXPECT_EQ(AppFacade::Instance().GetManagerObject("P"), nullptr);
}

TEST_F(FrameworkTest, BodyTextIsTheBodysOwnTextForm) {
    // std::any matches exact types, so double, float, int and int64_t each need a case of their
    // own. Numbers have no padding zeros, as 2.0 gives "2", and true is written "True".
    const std::pair<std::any, std::string> cases[] = {
        {1.5, "1.5"}, {0.1, "0.1"}, {2.0, "2"}, {-3.25f, "-3.25"}, {7, "7"}, {int64_t{-9}, "-9"}, {true, "True"},
    };
    for (auto& [body, text] : cases) EXPECT_EQ(BodyText(body), text);
    EXPECT_EQ(Message("N", 1.5).ToString(), "Notification Name: N\nBody:1.5\nType:null");
}

TEST_F(FrameworkTest, StatusViewOfASurvivingGeneratorHearsAfterARestart) {
    auto* generator = GameObject::Create("GlobalGenerator");
    generator->DontDestroyOnLoad();
    std::vector<std::string> logged;
    int handle = engine::Log::Subscribe([&](const std::string& message, const std::string&, engine::LogType) {
        if (message.find("Notification Name: UpdateMessage") != std::string::npos) logged.push_back(message);
    });
    // The first round is a normal start and the second a restart. Clearing the Controller loses
    // the view's registration while the view itself survives on the generator, so start-up must
    // register it again without adding another.
    for (int start = 0; start < 2; ++start) {
        // A restart: GameManager's destruction cleared the facade and the controller.
        AppFacade::ClearInstance();
        Controller::ClearInstance();
        AppFacade::Instance().StartUp();
    }
    AppFacade::Instance().SendMessageCommand(NotiConst::UPDATE_MESSAGE, std::string("x"));
    // The callback refers to the local list, so it must be gone before the list is.
    engine::Log::Unsubscribe(handle);
    EXPECT_EQ(generator->GetComponents<AppView>().size(), 1u);
    // Zero would mean the surviving view was not registered again, two that it was registered or
    // created twice.
    EXPECT_EQ(logged.size(), 1u) << "the status view is told exactly once";
}
