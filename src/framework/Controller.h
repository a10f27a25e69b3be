#pragma once
// The command controller: message name → command class, and receiver → the names it
// receives. A message goes to the command registered under its name if there is one,
// otherwise to every receiver holding the name, in the order the receivers were first
// registered, synchronously. Handlers run outside the controller's lock, so they may
// register, remove or send. Receivers that are engine objects are held weakly: one that has
// been destroyed without removing itself is skipped, never called.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace brimble {

class IMessage;

class ICommand {
public:
    virtual ~ICommand() = default;
    virtual void Execute(IMessage& message) = 0;
};

class ControllerCommand : public ICommand {
public:
    void Execute(IMessage&) override {}
};

class IView {
public:
    virtual ~IView() = default;
    virtual void OnMessage(IMessage& message) = 0;
};

// A command class: makes a new, stateless command for each message.
using CommandType = std::function<std::unique_ptr<ICommand>()>;
template <class T>
CommandType CommandOf() {
    return [] { return std::unique_ptr<ICommand>(new T()); };
}

class IController {
public:
    virtual ~IController() = default;
    virtual void RegisterCommand(const std::string& messageName, CommandType commandType) = 0;
    virtual void RegisterViewCommand(IView* view, const std::vector<std::string>& commandNames) = 0;
    virtual void ExecuteCommand(IMessage& message) = 0;
    virtual void RemoveCommand(const std::string& messageName) = 0;
    virtual void RemoveViewCommand(IView* view, const std::vector<std::string>& commandNames) = 0;
    virtual bool HasCommand(const std::string& messageName) = 0;
};

class Controller : public IController {
public:
    static Controller& Instance();
    static void ClearInstance();

    void RegisterCommand(const std::string& messageName, CommandType commandType) override;
    void RegisterViewCommand(IView* view, const std::vector<std::string>& commandNames) override;
    void ExecuteCommand(IMessage& message) override;
    void RemoveCommand(const std::string& messageName) override;
    void RemoveViewCommand(IView* view, const std::vector<std::string>& commandNames) override;
    bool HasCommand(const std::string& messageName) override;

    // The names a receiver holds (empty when it has no entry). For tests and diagnostics.
    std::vector<std::string> NamesOf(IView* view);

private:
    struct ViewEntry {
        IView* view;
        uint64_t objectId;  // engine object id, 0 when the receiver is not an engine object
        std::vector<std::string> names;
    };
    std::unordered_map<std::string, CommandType> m_commandMap;
    std::vector<ViewEntry> m_viewCmdMap;  // in order of first registration
    std::mutex m_syncRoot;
    static std::mutex m_staticSyncRoot;
};

}  // namespace brimble
