#pragma once
// Pools of scene objects copied from an object template, kept by name, and a generic pool of
// plain elements.
//
// ObjectPoolManager promises:
//   - PoolRootObject() is the transform of the object "ObjectPool" under the manager host
//     (local scale 1, local position 0), created on first use and the same afterwards.
//   - CreatePool(name, initSize, maxSize, template) makes initSize copies of the template,
//     each inactive under the pool root, and keeps the pool under `name`; a pool already kept
//     under the name is replaced (its idle copies stay where they are). A template that is
//     missing or was unloaded with its bundle makes no copies: a warning says so, and the
//     pool's size is the number of copies made. maxSize is kept but not used.
//   - Get(name) hands out the copy released last (last in, first out), active again; on an
//     empty pool it logs the warnings "No object available & cannot grow pool: " + name and
//     "No object available in pool. Consider setting fixedSize to false.: " + name and
//     returns null; an unknown name logs the error "Invalid pool name specified: " + name.
//   - Release(name, go) makes the copy inactive and puts it back under the pool root, or logs
//     the warning "No pool available with name: " + name and leaves it alone. A copy is idle
//     in at most one pool: releasing one that another pool made, or that is idle in another
//     pool, is refused with a warning naming both pools.
//   - Idle copies stay inactive under the pool root, which draws nothing: a copy handed out
//     is drawn once the caller puts it under a UI root (or wherever it belongs).
//   - Pools live as long as the manager and are never destroyed by it; copies destroyed by
//     someone else while idle are skipped by Get.
// Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/Base.h"
#include "platform/engine/Assets.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/script/Trackable.h"

namespace brimble {

// One pool of copies of one template.
class SceneObjectPool : public script::Trackable {
public:
    SceneObjectPool(std::string name, std::shared_ptr<engine::ObjectTemplate> objectTemplate, int initCount, int maximum,
                    engine::Transform* pool);

    // A new copy of the template at the scene's top level (null when the template is gone).
    engine::GameObject* NewObjectInstance();
    // Deactivates the copy, keeps it and puts it under the pool root (local values kept).
    void AddObjectToPool(engine::GameObject* go);
    // The copy kept last, activated; null with a warning when none is left.
    engine::GameObject* NextAvailableObject();
    // AddObjectToPool when `pool` is this pool's name (exact text); otherwise an error line.
    void ReturnObjectToPool(const std::string& pool, engine::GameObject* po);
    // Whether this pool made the copy, and whether it waits on the idle stack now.
    bool Made(const engine::GameObject* go) const;
    bool Holds(const engine::GameObject* go) const;

    const std::string& name() const { return poolName; }
    int initialSize() const { return poolSize; }
    int maximumSize() const { return maxSize; }
    std::size_t availableCount() const { return availableObjStack.size(); }

private:
    int maxSize;   // kept, not used: the pool never grows
    int poolSize;  // copies made when the pool was created (fewer than asked when the template is gone)
    std::string poolName;
    engine::WeakRef<engine::GameObject> poolRoot;
    std::shared_ptr<engine::ObjectTemplate> poolObjectTemplate;
    std::vector<engine::WeakRef<engine::GameObject>> availableObjStack;
    std::vector<engine::WeakRef<engine::GameObject>> m_made;
};

class ObjectPoolManager : public Manager {
public:
    engine::Transform* PoolRootObject();
    void CreatePool(const std::string& poolName, int initSize, int maxSize, std::shared_ptr<engine::ObjectTemplate> prefab);
    SceneObjectPool* GetPool(const std::string& poolName);
    engine::GameObject* Get(const std::string& poolName);
    void Release(const std::string& poolName, engine::GameObject* go);

private:
    // The pool other than `except` that made `go` or holds it idle, or null.
    const SceneObjectPool* OwnerOtherThan(const SceneObjectPool& except, const engine::GameObject* go) const;

    engine::WeakRef<engine::GameObject> m_PoolRootObject;
    std::map<std::string, std::unique_ptr<SceneObjectPool>> m_SceneObjectPools;
};

// A pool of plain elements (pointers, shared pointers, handles: T is compared with ==), with
// actions run on taking and on returning an element. It creates no elements: Get on an empty
// pool gives nullopt.
template <class T>
class ObjectPool {
public:
    using Action = std::function<void(T&)>;
    explicit ObjectPool(Action actionOnGet = {}, Action actionOnRelease = {})
        : m_ActionOnGet(std::move(actionOnGet)), m_ActionOnRelease(std::move(actionOnRelease)) {}

    std::optional<T> Get() {
        if (m_Stack.empty()) return std::nullopt;
        T element = std::move(m_Stack.back());
        m_Stack.pop_back();
        if (m_ActionOnGet) m_ActionOnGet(element);
        return element;
    }
    void Release(T element) {
        if (!m_Stack.empty() && m_Stack.back() == element)
            engine::Log::Error("Internal error. Trying to destroy object that is already released to pool.");
        if (m_ActionOnRelease) m_ActionOnRelease(element);
        m_Stack.push_back(std::move(element));
    }
    int countInactive() const { return static_cast<int>(m_Stack.size()); }

private:
    std::vector<T> m_Stack;
    Action m_ActionOnGet;
    Action m_ActionOnRelease;
};

}  // namespace brimble
