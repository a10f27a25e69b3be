#pragma once
// The application facade: the message bus's front (commands, sending) and the registry of
// manager components kept by name. One facade at a time (AppFacade::Instance()); the manager
// table is shared by all facades and emptied whenever a new facade initialises. Managers
// added with AddManager become components of the manager host, the active scene object
// named "GameManager", looked up on first use.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Controller.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Object.h"

namespace brimble {

namespace engine {
class Component;
}

class Facade {
public:
    virtual ~Facade() = default;

    void RegisterCommand(const std::string& commandName, CommandType commandType);
    void RemoveCommand(const std::string& commandName);
    bool HasCommand(const std::string& commandName);
    void RegisterMultiCommand(CommandType commandType, const std::vector<std::string>& commandNames);
    void RemoveMultiCommand(const std::vector<std::string>& commandNames);

    // Delivers a new Message (type none); returns when every handler has returned.
    void SendMessageCommand(const std::string& message, std::any body = {});
    // The same with a CallbackMessage carrying the confirm action.
    void SendMessageCommand(const std::string& message, std::any body, std::function<void()> callback);

    // The manager registered under the name as T; if the name is free, a new T component is
    // added to the manager host and registered. A name held by a manager of another class
    // adds nothing and gives null (logged): one entry per name, never a second component.
    template <class T>
    T* AddManager(const std::string& typeName);
    // The same with a factory that adds the component to the host (used by the start-up
    // command, whose manager classes are supplied by the program).
    engine::Object* AddManager(const std::string& typeName,
                               const std::function<engine::Component*(engine::GameObject&)>& create);
    // Registers an existing object if the name is free; an existing entry stays.
    void AddManager(const std::string& typeName, engine::Object* obj);
    template <class T>
    T* GetManager(const std::string& typeName) const;
    engine::Object* GetManagerObject(const std::string& typeName) const;
    // The names of the registered managers that still live, in name order.
    std::vector<std::string> ManagerNames() const;
    // Destroys the registered object when it is a component, then removes the entry; the
    // component's destruction still finds itself under the name.
    void RemoveManager(const std::string& typeName);

    // The manager host, looked up on first use (the active object named "GameManager").
    static engine::GameObject* AppGameManager();

protected:
    Facade();
    void InitFramework();
    static void LogOtherClass(const std::string& typeName);

    IController* m_controller = nullptr;
    static inline engine::WeakRef<engine::GameObject> m_GameManager;
    static std::map<std::string, engine::WeakRef<engine::Object>>& m_Managers();
};

class AppFacade : public Facade {
public:
    static AppFacade& Instance();
    static void ClearInstance();
    // Sends "StartUp" with no body, then removes the "StartUp" command.
    void StartUp();

private:
    AppFacade();
};

template <class T>
T* Facade::AddManager(const std::string& typeName) {
    if (engine::Object* existing = GetManagerObject(typeName)) {
        T* manager = dynamic_cast<T*>(existing);
        if (!manager) LogOtherClass(typeName);
        return manager;
    }
    engine::GameObject* host = AppGameManager();
    if (!host) return nullptr;
    T* manager = host->AddComponent<T>();
    m_Managers()[typeName] = engine::WeakRef<engine::Object>(manager);
    return manager;
}

template <class T>
T* Facade::GetManager(const std::string& typeName) const {
    return dynamic_cast<T*>(GetManagerObject(typeName));
}

}  // namespace brimble
