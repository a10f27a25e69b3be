#pragma once
// Base of every engine object (scene objects and components). Each object has an instance
// id that is never reused; a WeakRef holds only the id, so a reference to an object that
// has been destroyed reads as null instead of dangling.
#include <cstdint>

namespace brimble::engine {

class Object {
public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    uint64_t InstanceId() const { return m_instanceId; }
    // The live object with that id, or null once it has been destroyed.
    static Object* FindById(uint64_t id);
    static std::size_t LiveCount();

protected:
    // Drops the object from the id registry ahead of its deletion, so that every WeakRef to
    // it reads null from now on (used when an object is destroyed but freed later).
    void ForgetInstance();

private:
    uint64_t m_instanceId;
    bool m_registered = true;
};

template <class T>
class WeakRef {
public:
    WeakRef() = default;
    WeakRef(T* object) : m_id(object ? object->InstanceId() : 0) {}  // NOLINT: implicit by design
    T* Get() const { return m_id ? dynamic_cast<T*>(Object::FindById(m_id)) : nullptr; }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }
    uint64_t Id() const { return m_id; }
    bool operator==(const WeakRef& other) const { return m_id == other.m_id; }

private:
    uint64_t m_id = 0;
};

}  // namespace brimble::engine
