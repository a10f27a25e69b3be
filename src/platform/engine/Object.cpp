/*
 * Keeps a process-wide table from instance id to live object, filled by the constructor and
 * emptied by ForgetInstance or the destructor, whichever comes first.
 */
#include "platform/engine/Object.h"

#include <unordered_map>

namespace brimble::engine {
namespace {
// Starts at 1 because WeakRef uses id 0 for null.
uint64_t g_nextId = 1;
std::unordered_map<uint64_t, Object*>& Registry() {
    static std::unordered_map<uint64_t, Object*> registry;
    return registry;
}
}  // namespace

Object::Object() : m_instanceId(g_nextId++) { Registry().emplace(m_instanceId, this); }
Object::~Object() {
    if (m_registered) Registry().erase(m_instanceId);
}

void Object::ForgetInstance() {
    if (m_registered) Registry().erase(m_instanceId);
    // Keeps the destructor from erasing the entry a second time.
    m_registered = false;
}

Object* Object::FindById(uint64_t id) {
    auto& registry = Registry();
    auto it = registry.find(id);
    return it == registry.end() ? nullptr : it->second;
}

std::size_t Object::LiveCount() { return Registry().size(); }

}  // namespace brimble::engine
