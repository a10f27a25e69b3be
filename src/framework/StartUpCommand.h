#pragma once
// The commands of the start-up: StartUpCommand creates the ten managers in their fixed order
// on the manager host; SocketCommand forwards socket events to the scripts.
#include <functional>
#include <string>
#include <vector>

#include "framework/Base.h"
#include "framework/Controller.h"

namespace brimble {

class StartUpCommand : public ControllerCommand {
public:
    void Execute(IMessage& message) override;

    using Creator = std::function<engine::Component*(engine::GameObject& host)>;
    // The class created for a manager name. The program supplies the real classes; a name
    // without one gets a plain Manager component.
    static void SetManagerType(const std::string& name, Creator creator);
    template <class T>
    static void SetManagerType(const std::string& name) {
        SetManagerType(name, [](engine::GameObject& host) -> engine::Component* { return host.AddComponent<T>(); });
    }
    static void ClearManagerTypes();
    // The manager names in creation order.
    static const std::vector<std::string>& ManagerOrder();
};

class SocketCommand : public ControllerCommand {
public:
    // Body: a SocketEvent. Calls the script function Network.OnSocket(key, buffer).
    void Execute(IMessage& message) override;
};

struct SocketEvent {
    int key = 0;
    std::string buffer;
};

// The framework's status view; receives the update messages that no part of the host sends.
class AppView : public View {
public:
    void OnMessage(IMessage& message) override;

protected:
    void Awake() override;
    void OnDestroy() override;
};

// Ends the framework's life with the manager host: drops the facade and the controller when
// destroyed. StartUpCommand adds it just before GameManager, so that it is destroyed right
// after GameManager has stopped its work and closed the script host, and before the other
// managers, which do not need the facade any more.
class FrameworkTeardown : public Base {
protected:
    void OnDestroy() override;
};

// Two small records of the worker-thread manager.
struct NotiData {
    std::string evName;
    std::any evParam;
    NotiData(std::string name, std::any param) : evName(std::move(name)), evParam(std::move(param)) {}
};

struct ThreadEvent {
    std::string Key;
    std::vector<std::any> evParams;
};

}  // namespace brimble
