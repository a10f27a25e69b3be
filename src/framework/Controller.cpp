#include "framework/Controller.h"

#include <algorithm>
#include <atomic>

#include "framework/Message.h"
#include "platform/engine/Object.h"

namespace brimble {
namespace {
std::atomic<Controller*> g_instance{nullptr};
std::unique_ptr<Controller>& Owner() {
    static std::unique_ptr<Controller> owner;
    return owner;
}
// Controllers dropped by ClearInstance are kept until exit: a handler may still be running
// on one when a restart clears it.
std::vector<std::unique_ptr<Controller>>& Retired() {
    static std::vector<std::unique_ptr<Controller>> retired;
    return retired;
}
}  // namespace

std::mutex Controller::m_staticSyncRoot;

Controller& Controller::Instance() {
    Controller* c = g_instance.load(std::memory_order_acquire);
    if (!c) {
        std::lock_guard lock(m_staticSyncRoot);
        c = g_instance.load(std::memory_order_relaxed);
        if (!c) {
            Owner().reset(new Controller());
            c = Owner().get();
            g_instance.store(c, std::memory_order_release);
        }
    }
    return *c;
}

void Controller::ClearInstance() {
    std::lock_guard lock(m_staticSyncRoot);
    if (Owner()) Retired().push_back(std::move(Owner()));
    g_instance.store(nullptr, std::memory_order_release);
}

void Controller::RegisterCommand(const std::string& messageName, CommandType commandType) {
    std::lock_guard lock(m_syncRoot);
    m_commandMap[messageName] = std::move(commandType);
}

namespace {
// A receiver's entry is its own only while the engine object it was made for lives: a new
// receiver at a dead one's address is a different receiver.
template <class Entries>
auto FindEntry(Entries& entries, IView* view) {
    return std::find_if(entries.begin(), entries.end(),
                        [view](auto& e) { return e.view == view && (!e.objectId || engine::Object::FindById(e.objectId)); });
}
}  // namespace

void Controller::RegisterViewCommand(IView* view, const std::vector<std::string>& commandNames) {
    if (!view) return;
    std::lock_guard lock(m_syncRoot);
    auto it = FindEntry(m_viewCmdMap, view);
    if (it == m_viewCmdMap.end()) {
        // A dead receiver's entry at this address goes; the new receiver is registered last.
        std::erase_if(m_viewCmdMap, [view](auto& e) { return e.view == view; });
        auto* object = dynamic_cast<engine::Object*>(view);
        m_viewCmdMap.push_back(ViewEntry{view, object ? object->InstanceId() : 0, {}});
        it = std::prev(m_viewCmdMap.end());
    }
    for (auto& name : commandNames)
        if (std::find(it->names.begin(), it->names.end(), name) == it->names.end()) it->names.push_back(name);
}

void Controller::RemoveViewCommand(IView* view, const std::vector<std::string>& commandNames) {
    std::lock_guard lock(m_syncRoot);
    auto it = FindEntry(m_viewCmdMap, view);
    if (it == m_viewCmdMap.end()) return;
    for (auto& name : commandNames) std::erase(it->names, name);
}

void Controller::ExecuteCommand(IMessage& message) {
    CommandType command;
    std::vector<std::pair<IView*, uint64_t>> receivers;
    {
        std::lock_guard lock(m_syncRoot);
        if (auto it = m_commandMap.find(message.Name()); it != m_commandMap.end()) {
            command = it->second;
        } else {
            for (auto& entry : m_viewCmdMap)
                if (std::find(entry.names.begin(), entry.names.end(), message.Name()) != entry.names.end())
                    receivers.emplace_back(entry.view, entry.objectId);
        }
    }
    if (command) {
        command()->Execute(message);
        return;
    }
    for (auto& [view, objectId] : receivers) {
        // A receiver destroyed by an earlier receiver of the same message is not called.
        if (objectId && !engine::Object::FindById(objectId)) continue;
        view->OnMessage(message);
    }
}

void Controller::RemoveCommand(const std::string& messageName) {
    std::lock_guard lock(m_syncRoot);
    m_commandMap.erase(messageName);
}

bool Controller::HasCommand(const std::string& messageName) {
    std::lock_guard lock(m_syncRoot);
    return m_commandMap.count(messageName) != 0;
}

std::vector<std::string> Controller::NamesOf(IView* view) {
    std::lock_guard lock(m_syncRoot);
    auto it = FindEntry(m_viewCmdMap, view);
    return it == m_viewCmdMap.end() ? std::vector<std::string>{} : it->names;
}

}  // namespace brimble
