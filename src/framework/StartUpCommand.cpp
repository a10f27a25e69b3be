#include "framework/StartUpCommand.h"

#include <map>

#include "framework/Message.h"
#include "framework/NotiConst.h"
#include "framework/ScriptHost.h"
#include "platform/engine/Log.h"

namespace brimble {
namespace {
std::map<std::string, StartUpCommand::Creator>& Creators() {
    static std::map<std::string, StartUpCommand::Creator> creators;
    return creators;
}
const std::vector<std::string> kUpdateMessages = {NotiConst::UPDATE_MESSAGE, NotiConst::UPDATE_EXTRACT,
                                                  NotiConst::UPDATE_DOWNLOAD, NotiConst::UPDATE_PROGRESS};

// Components are destroyed in the reverse order of their creation: the teardown goes on the
// host before GameManager, once (a host kept over a second start-up has it already).
void AddTeardown(AppFacade& facade) {
    engine::GameObject* host = facade.AppGameManager();
    if (!host || facade.GetManagerObject(ManagerName::Game) || host->GetComponent<FrameworkTeardown>()) return;
    host->AddComponent<FrameworkTeardown>();
}
}  // namespace

// Setting a name again replaces its creator. Managers already created are not affected; the table
// is read when StartUpCommand executes.
void StartUpCommand::SetManagerType(const std::string& name, Creator creator) { Creators()[name] = std::move(creator); }

void StartUpCommand::ClearManagerTypes() { Creators().clear(); }

const std::vector<std::string>& StartUpCommand::ManagerOrder() {
    static const std::vector<std::string> order = {
        ManagerName::Lua,      ManagerName::Panel,  ManagerName::Sound,      ManagerName::Timer, ManagerName::Network,
        ManagerName::Resource, ManagerName::Thread, ManagerName::ObjectPool, ManagerName::Http,  ManagerName::Game};
    return order;
}

void StartUpCommand::Execute(IMessage&) {
    // One status view per object: an object that already carries one (it survived a restart,
    // which cleared the controller) keeps it, registered again with the current controller.
    if (auto* generator = engine::GameObject::Find("GlobalGenerator")) {
        if (auto* view = generator->GetComponent<AppView>())
            view->RegisterMessage(view, kUpdateMessages);
        else
            generator->AddComponent<AppView>();
    }
    AppFacade& facade = AppFacade::Instance();
    facade.RegisterCommand(NotiConst::DISPATCH_MESSAGE, CommandOf<SocketCommand>());
    for (auto& name : ManagerOrder()) {
        if (name == ManagerName::Game) AddTeardown(facade);
        auto it = Creators().find(name);
        Creator create = it != Creators().end() ? it->second : Creator([](engine::GameObject& host) {
            return static_cast<engine::Component*>(host.AddComponent<Manager>());
        });
        facade.AddManager(name, create);
    }
}

void SocketCommand::Execute(IMessage& message) {
    if (!message.Body().has_value()) return;
    // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
    // body is logged while an empty one is ignored silently.
    const auto* event = std::any_cast<SocketEvent>(&message.Body());
    if (!event) {
        engine::Log::Error("DispatchMessage: the body is not a socket event");
        return;
    }
    // Looked up for each event, so no pointer to a manager is kept between events.
    auto* host = dynamic_cast<IScriptHost*>(AppFacade::Instance().GetManagerObject(ManagerName::Lua));
    ScriptCall::ByName(host, "Network", "OnSocket", {ScriptValue(int64_t{event->key}), ScriptValue(event->buffer)});
}

void AppView::Awake() { RegisterMessage(this, kUpdateMessages); }

// Uses the same list as Awake, so every registration made there is undone.
void AppView::OnDestroy() { RemoveMessage(this, kUpdateMessages); }

void FrameworkTeardown::OnDestroy() {
    AppFacade::ClearInstance();
    Controller::ClearInstance();
}

void AppView::OnMessage(IMessage& message) { engine::Log::Info(message.ToString()); }

}  // namespace brimble
