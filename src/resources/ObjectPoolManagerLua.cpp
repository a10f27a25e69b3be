#include "resources/ObjectPoolManagerLua.h"

#include "framework/LuaBridge.h"
#include "platform/script/LuaState.h"
#include "resources/ObjectPoolManager.h"

namespace brimble {

using engine::GameObject;
using engine::ObjectTemplate;

void BindObjectPoolManager(script::LuaState& lua) {
    lua.Class<SceneObjectPool>("SceneObjectPool")
        .Property("poolName", [](SceneObjectPool& p) { return p.name(); })
        .Property("poolSize", [](SceneObjectPool& p) { return p.initialSize(); })
        // Idle copies waiting in the pool.
        .Property("availableCount", [](SceneObjectPool& p) { return static_cast<int>(p.availableCount()); });

    lua.Class<ObjectPoolManager>("ObjectPoolManager")
        // mgr.PoolRootObject: the transform of "ObjectPool" under the manager host.
        .Property("PoolRootObject", [](ObjectPoolManager& m) { return m.PoolRootObject(); })
        // mgr:CreatePool(name, initSize, maxSize, template): initSize idle copies of the
        // template (an ObjectTemplate from a bundle); replaces a pool of the same name.
        .Method("CreatePool", [](ObjectPoolManager& m, const std::string& name, int initSize, int maxSize,
                                 std::shared_ptr<ObjectTemplate> prefab) {
            m.CreatePool(name, initSize, maxSize, std::move(prefab));
        })
        // mgr:GetPool(name): the pool, or nil.
        .Method("GetPool", [](ObjectPoolManager& m, const std::string& name) { return m.GetPool(name); })
        // mgr:Get(name): an idle copy, active again (the last released first), or nil (logged).
        .Method("Get", [](ObjectPoolManager& m, const std::string& name) { return m.Get(name); })
        // mgr:Release(name, gameObject): back into the pool, inactive.
        .Method("Release", [](ObjectPoolManager& m, const std::string& name, GameObject* go) { m.Release(name, go); });
    ScriptObjectTypes::Register<ObjectPoolManager>();
}

}  // namespace brimble
