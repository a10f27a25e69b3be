/*
 * Recycles scene objects: copies of a template are made up front, wait inactive on a stack and go
 * back there on release. The manager finds a pool by name and leaves the handling of copies to it.
 * Pools hold their copies through weak references, so other code may destroy one at any time, and
 * each copy is checked again before it is handed out.
 */
#include "resources/ObjectPoolManager.h"

#include "platform/engine/Transform.h"

namespace brimble {

using engine::GameObject;
using engine::Log;

SceneObjectPool::SceneObjectPool(std::string name, std::shared_ptr<engine::ObjectTemplate> objectTemplate,
                                 int initCount, int maximum, engine::Transform* pool)
    : maxSize(maximum),
      poolSize(initCount),
      poolName(std::move(name)),
      poolRoot(pool ? &pool->gameObject() : nullptr),
      poolObjectTemplate(std::move(objectTemplate)) {
    // Without a template each new instance is null and AddObjectToPool ignores it, so the pool
    // starts empty although poolSize still reports initCount.
    for (int i = 0; i < initCount; ++i) AddObjectToPool(NewObjectInstance());
}

GameObject* SceneObjectPool::NewObjectInstance() {
    return poolObjectTemplate ? poolObjectTemplate->Instantiate(nullptr) : nullptr;
}

void SceneObjectPool::AddObjectToPool(GameObject* go) {
    if (!go || go->destroyed()) return;
    // A copy released twice would otherwise be handed out twice, to two callers at once.
    for (const auto& idle : availableObjStack) {
        // Looks through the whole stack, so a release costs time in proportion to the number of
        // idle copies.
        if (idle.Get() == go) {
            Log::Warning("Object " + go->name() + " is already idle in pool " + poolName + "; released again, not added twice");
            return;
        }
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

void ObjectPoolManager::Release(const std::string& poolName, GameObject* go) {
    // The name is also the key the pool was created under, so the name check in ReturnObjectToPool
    // succeeds here; it matters to those who call the pool directly.
    if (SceneObjectPool* pool = GetPool(poolName))
        pool->ReturnObjectToPool(poolName, go);
    else
        Log::Warning("No pool available with name: " + poolName);
}

}  // namespace brimble
