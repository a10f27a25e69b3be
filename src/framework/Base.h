#pragma once
// Base of every manager and every receiver component: reaches the facade and the managers,
// each fetched on first use and kept by the component.
#include <map>
#include <string>
#include <vector>

#include "framework/Controller.h"
#include "framework/Facade.h"
#include "framework/NotiConst.h"
#include "platform/engine/Component.h"

namespace brimble {

class Base : public engine::Component {
public:
    // Registers the receiver for the names (when the list is not empty).
    void RegisterMessage(IView* view, const std::vector<std::string>& messages);
    void RemoveMessage(IView* view, const std::vector<std::string>& messages);

    AppFacade& facade();

    // The managers, each looked up under its manager name on first use and kept.
    template <class T>
    T* LuaManager() {
        return Cached<T>(ManagerName::Lua);
    }
    template <class T>
    T* ResManager() {
        return Cached<T>(ManagerName::Resource);
    }
    template <class T>
    T* NetManager() {
        return Cached<T>(ManagerName::Network);
    }
    template <class T>
    T* SoundManager() {
        return Cached<T>(ManagerName::Sound);
    }
    template <class T>
    T* TimerManager() {
        return Cached<T>(ManagerName::Timer);
    }
    template <class T>
    T* ThreadManager() {
        return Cached<T>(ManagerName::Thread);
    }
    template <class T>
    T* ObjPoolManager() {
        return Cached<T>(ManagerName::ObjectPool);
    }

private:
    template <class T>
    T* Cached(const char* name) {
        auto& ref = m_managerCache[name];
        if (!ref.Get()) ref = engine::WeakRef<engine::Object>(facade().GetManagerObject(name));
        return dynamic_cast<T*>(ref.Get());
    }

    AppFacade* m_Facade = nullptr;
    std::map<std::string, engine::WeakRef<engine::Object>> m_managerCache;
};

// Base of the receivers of bus messages.
class View : public Base, public IView {
public:
    void OnMessage(IMessage&) override {}
};

// Base of the managers; its start and per-frame hooks do nothing.
class Manager : public Base {};

}  // namespace brimble
