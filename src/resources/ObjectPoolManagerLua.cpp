#include "resources/ObjectPoolManagerLua.h"

#include "framework/LuaBridge.h"
#include "platform/script/LuaState.h"
#include "resources/ObjectPoolManager.h"

namespace brimble {

using engine::GameObject;
using engine::ObjectTemplate;

void BindObjectPoolManager(script::LuaState& lua) {
    lua.Class<SceneObjectPool>("SceneObjectPool", "A pool of copies of one object template.")
        .Property(
            "poolName", [](SceneObjectPool& p) { return p.name(); }, "The pool's name.")
        .Property(
            "poolSize", [](SceneObjectPool& p) { return p.initialSize(); },
            "The number of copies made when it was created (0, with a warning, when the template was unloaded).")
        .Property(
            "availableCount", [](SceneObjectPool& p) { return static_cast<int>(p.availableCount()); },
            "Idle copies waiting in the pool.");

    lua.Class<ObjectPoolManager>("ObjectPoolManager",
                                 "Pools of scene objects by name: AppFacade.Instance:GetManager(\"ObjectPoolManager\").")
        .Property(
            "PoolRootObject", [](ObjectPoolManager& m) { return m.PoolRootObject(); },
            "mgr.PoolRootObject: the transform of \"ObjectPool\" under the manager host.")
        .Method(
            "CreatePool",
            [](ObjectPoolManager& m, const std::string& name, int initSize, int maxSize,
               std::shared_ptr<ObjectTemplate> prefab) { m.CreatePool(name, initSize, maxSize, std::move(prefab)); },
            "mgr:CreatePool(name, initSize, maxSize, template): initSize idle copies of the template (an "
            "ObjectTemplate from a bundle); replaces a pool of the same name. maxSize is kept but unused: "
            "the pool never grows.")
        .Method(
            "GetPool", [](ObjectPoolManager& m, const std::string& name) { return m.GetPool(name); },
            "mgr:GetPool(name): the pool, or nil.")
        .Method(
            "Get", [](ObjectPoolManager& m, const std::string& name) { return m.Get(name); },
            "mgr:Get(name): an idle copy, active again (the last released first), or nil (logged). It stays "
            "under the pool root, which is not drawn: parent it under a UI root to see it.")
        .Method(
            "Release", [](ObjectPoolManager& m, const std::string& name, GameObject* go) { m.Release(name, go); },
            "mgr:Release(name, gameObject): back into the pool, inactive; refused (a warning) for a copy "
            "that another pool made or holds.");
    ScriptObjectTypes::Register<ObjectPoolManager>();
}

}  // namespace brimble
