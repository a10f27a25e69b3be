#include "resources/ObjectPoolManager.h"

#include "platform/engine/Transform.h"

namespace brimble {

using engine::GameObject;
using engine::Log;

SceneObjectPool::SceneObjectPool(std::string name, std::shared_ptr<engine::ObjectTemplate> objectTemplate, int initCount,
                                 int maximum, engine::Transform* pool)
    : maxSize(maximum),
      poolSize(initCount),
      poolName(std::move(name)),
      poolRoot(pool ? &pool->gameObject() : nullptr),
      poolObjectTemplate(std::move(objectTemplate)) {
    if (initCount > 0 && (!poolObjectTemplate || poolObjectTemplate->destroyed())) {
        // Said once for the pool rather than once per copy; the size tells the scripts what they got.
        Log::Warning("CreatePool " + poolName + ": " +
                     (poolObjectTemplate ? "template " + poolObjectTemplate->name() + " was unloaded with its bundle"
                                         : std::string("no template")) +
                     "; 0 of " + std::to_string(initCount) + " copies made");
        poolSize = 0;
        return;
    }
    int made = 0;
    for (int i = 0; i < initCount; ++i) {
        GameObject* copy = NewObjectInstance();
        if (!copy) continue;
        m_made.emplace_back(copy);
        AddObjectToPool(copy);
        ++made;
    }
    poolSize = made;
}

bool SceneObjectPool::Made(const GameObject* go) const {
    for (const auto& m : m_made)
        if (m.Get() == go) return true;
    return false;
}

bool SceneObjectPool::Holds(const GameObject* go) const {
    for (const auto& idle : availableObjStack)
        if (idle.Get() == go) return true;
    return false;
}

GameObject* SceneObjectPool::NewObjectInstance() {
    return poolObjectTemplate ? poolObjectTemplate->Instantiate(nullptr) : nullptr;
}

void SceneObjectPool::AddObjectToPool(GameObject* go) {
    if (!go || go->destroyed()) return;
    // A copy released twice would otherwise be handed out twice, to two callers at once.
    if (Holds(go)) {
        Log::Warning("Object " + go->name() + " is already idle in pool " + poolName + "; released again, not added twice");
        return;
    }
    go->SetActive(false);
    availableObjStack.emplace_back(go);
    go->SetParent(poolRoot.Get());  // keeps the local position, rotation and scale
}

GameObject* SceneObjectPool::NextAvailableObject() {
    while (!availableObjStack.empty()) {
        // With A, B and C idle and C destroyed meanwhile, C is popped and dropped, then B is
        // activated and returned. The entry leaves the stack either way, so dead references do not
        // pile up.
        GameObject* go = availableObjStack.back().Get();
        availableObjStack.pop_back();
        if (!go || go->destroyed()) continue;  // destroyed while idle
        go->SetActive(true);
        return go;
    }
    Log::Warning("No object available & cannot grow pool: " + poolName);
    return nullptr;
}

void SceneObjectPool::ReturnObjectToPool(const std::string& pool, GameObject* po) {
    if (pool == poolName)
        AddObjectToPool(po);
    else
        Log::Error("Trying to add object to incorrect pool " + poolName + " ");
}

engine::Transform* ObjectPoolManager::PoolRootObject() {
    GameObject* root = m_PoolRootObject.Get();
    // The root is held weakly too; if it was destroyed, a new one is made here for pools created
    // from now on.
    if (!root || root->destroyed()) {
        root = GameObject::Create("ObjectPool", gameObject());
        root->transform().SetLocalScale(engine::Vector3::one());
        root->transform().SetLocalPosition({});
        m_PoolRootObject = root;
    }
    return &root->transform();
}

void ObjectPoolManager::CreatePool(const std::string& poolName, int initSize, int maxSize,
                                   std::shared_ptr<engine::ObjectTemplate> prefab) {
    auto pool = std::make_unique<SceneObjectPool>(poolName, std::move(prefab), initSize, maxSize, PoolRootObject());
    // The new pool is complete before it replaces one of the same name. The assignment destroys
    // the old pool, so a pointer obtained from GetPool must not be used after that.
    m_SceneObjectPools[poolName] = std::move(pool);
}

SceneObjectPool* ObjectPoolManager::GetPool(const std::string& poolName) {
    auto it = m_SceneObjectPools.find(poolName);
    return it == m_SceneObjectPools.end() ? nullptr : it->second.get();
}

GameObject* ObjectPoolManager::Get(const std::string& poolName) {
    SceneObjectPool* pool = GetPool(poolName);
    if (!pool) {
        Log::Error("Invalid pool name specified: " + poolName);
        return nullptr;
    }
    GameObject* result = pool->NextAvailableObject();
    if (!result) Log::Warning("No object available in pool. Consider setting fixedSize to false.: " + poolName);
    return result;
}

const SceneObjectPool* ObjectPoolManager::OwnerOtherThan(const SceneObjectPool& except, const GameObject* go) const {
    for (const auto& [name, pool] : m_SceneObjectPools)
        if (pool.get() != &except && (pool->Holds(go) || pool->Made(go))) return pool.get();
    return nullptr;
}

void ObjectPoolManager::Release(const std::string& poolName, GameObject* go) {
    SceneObjectPool* pool = GetPool(poolName);
    if (!pool) {
        Log::Warning("No pool available with name: " + poolName);
        return;
    }
    // Idle in two pools, one copy would be handed out by both.
    if (go && !go->destroyed()) {
        if (const SceneObjectPool* owner = OwnerOtherThan(*pool, go)) {
            Log::Warning("Object " + go->name() + (owner->Holds(go) ? " is idle in pool " : " was made by pool ") +
                         owner->name() + "; not released into pool " + poolName);
            return;
        }
    }
    pool->ReturnObjectToPool(poolName, go);
}

}  // namespace brimble
