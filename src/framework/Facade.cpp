/*
 * Passes command registration and message sending on to the shared Controller, and keeps managers
 * by name as weak references in a table. A message is built on the stack and delivered before the
 * send returns, so a handler must not keep a pointer to it. The table and the cached manager host
 * are static: constructing a new facade resets both, and the application facade then registers its
 * start-up command on the controller that construction fetched.
 */
#include "framework/Facade.h"

#include "framework/Message.h"
#include "framework/NotiConst.h"
#include "framework/StartUpCommand.h"
#include "platform/engine/Component.h"
#include "platform/engine/Log.h"

namespace brimble {

std::map<std::string, engine::WeakRef<engine::Object>>& Facade::m_Managers() {
    static std::map<std::string, engine::WeakRef<engine::Object>> managers;
    return managers;
}

Facade::Facade() { InitFramework(); }

void Facade::InitFramework() {
    // The controller pointer doubles as the done flag, so a second call on the same facade leaves
    // the shared manager table alone.
    if (m_controller) return;
    m_controller = &Controller::Instance();
    m_GameManager = {};
    m_Managers().clear();
}

void Facade::RegisterCommand(const std::string& commandName, CommandType commandType) {
    m_controller->RegisterCommand(commandName, std::move(commandType));
}

void Facade::RemoveCommand(const std::string& commandName) { m_controller->RemoveCommand(commandName); }

bool Facade::HasCommand(const std::string& commandName) { return m_controller->HasCommand(commandName); }

void Facade::RegisterMultiCommand(CommandType commandType, const std::vector<std::string>& commandNames) {
    for (auto& name : commandNames) m_controller->RegisterCommand(name, commandType);
}

void Facade::RemoveMultiCommand(const std::vector<std::string>& commandNames) {
    for (auto& name : commandNames) m_controller->RemoveCommand(name);
}

void Facade::SendMessageCommand(const std::string& message, std::any body) {
    Message m(message, std::move(body));
    m_controller->ExecuteCommand(m);
}

void Facade::SendMessageCommand(const std::string& message, std::any body, std::function<void()> callback) {
    CallbackMessage m(message, std::move(body), std::move(callback));
    m_controller->ExecuteCommand(m);
}

engine::GameObject* Facade::AppGameManager() {
    // The weak reference reads null before the first lookup and after the host is destroyed, so
    // either case searches the scene again; a failed search is not remembered.
    if (!m_GameManager.Get()) m_GameManager = engine::GameObject::Find(ManagerName::Game);
    return m_GameManager.Get();
}

engine::Object* Facade::AddManager(const std::string& typeName,
                                   const std::function<engine::Component*(engine::GameObject&)>& create) {
    // The class is not checked here, unlike in the template version: whatever lives under the name
    // is returned.
    if (auto* existing = GetManagerObject(typeName)) return existing;
    engine::GameObject* host = AppGameManager();
    if (!host) {
        engine::Log::Error("AddManager " + typeName + ": no active manager host named \"GameManager\"");
        return nullptr;
    }
    // Registered once the component exists (its own creation hooks cannot look it up yet).
    engine::Component* manager = create(*host);
    // The name is looked up again because the factory may have registered it itself; that entry
    // then stays. An entry whose object has died reads as free and is overwritten.
    if (manager && !GetManagerObject(typeName)) m_Managers()[typeName] = engine::WeakRef<engine::Object>(manager);
    return manager;
}

void Facade::AddManager(const std::string& typeName, engine::Object* obj) {
    if (!GetManagerObject(typeName)) m_Managers()[typeName] = engine::WeakRef<engine::Object>(obj);
}

engine::Object* Facade::GetManagerObject(const std::string& typeName) const {
    auto& managers = m_Managers();
    auto it = managers.find(typeName);
    return it == managers.end() ? nullptr : it->second.Get();
}

std::vector<std::string> Facade::ManagerNames() const {
    std::vector<std::string> names;
    for (const auto& [name, manager] : m_Managers())
        if (manager.Get()) names.push_back(name);
    return names;
}

void Facade::RemoveManager(const std::string& typeName) {
    auto& managers = m_Managers();
    auto it = managers.find(typeName);
    if (it == managers.end()) return;
    // A copy, because destroying the component may erase this map node and leave the iterator
    // dangling. A dead or non-component object skips the destruction and only loses its entry.
    const engine::WeakRef<engine::Object> registered = it->second;
    if (auto* component = dynamic_cast<engine::Component*>(registered.Get()))
        engine::GameObject::DestroyComponent(component);
    // The destruction may have changed the table: only the entry it left for this object goes.
    it = managers.find(typeName);
    if (it != managers.end() && it->second == registered) managers.erase(it);
}

void Facade::LogOtherClass(const std::string& typeName) {
    engine::Log::Error("AddManager " + typeName + ": the name is held by a manager of another class");
}

namespace {
std::unique_ptr<AppFacade>& FacadeSlot() {
    static std::unique_ptr<AppFacade> slot;
    return slot;
}
std::vector<std::unique_ptr<AppFacade>>& RetiredFacades() {
    static std::vector<std::unique_ptr<AppFacade>> retired;
    return retired;
}
}  // namespace

AppFacade::AppFacade() { RegisterCommand(NotiConst::START_UP, CommandOf<StartUpCommand>()); }

AppFacade& AppFacade::Instance() {
    auto& slot = FacadeSlot();
    // The slot is filled only after the constructor returns, so the constructor must not call
    // Instance(): it would find the slot empty and recurse.
    if (!slot) slot.reset(new AppFacade());
    return *slot;
}

void AppFacade::ClearInstance() {
    // A component may still hold the facade it fetched first; keep it alive.
    if (FacadeSlot()) RetiredFacades().push_back(std::move(FacadeSlot()));
}

void AppFacade::StartUp() {
    // Delivery is synchronous, so the command has finished before it is removed; a second StartUp
    // no longer finds it unless it is registered again.
    SendMessageCommand(NotiConst::START_UP);
    RemoveCommand(NotiConst::START_UP);
}

}  // namespace brimble
