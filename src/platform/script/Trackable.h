#pragma once
// How the script layer knows that an object it gave to Lua by pointer is still alive.
//
// Lua may keep a handle to a C++ object long after C++ has destroyed it. Every object that
// is given to Lua by pointer or by reference is therefore watched: once it is gone, every use
// of its handle from Lua is the error "<Class> object has been destroyed", never a dangling
// pointer, and passing it where a pointer is accepted passes null. An object is watched in
// one of three ways:
//   - engine objects (brimble::engine::Object and everything derived from it) through their
//     instance id, with nothing to do on their side;
//   - classes derived from script::Trackable below;
//   - any other class that offers `script::Watch ScriptWatch(const T&)`, found by
//     argument-dependent lookup, for objects with a liveness scheme of their own.
// Objects given to Lua by value or by std::shared_ptr are owned, or co-owned, by Lua and need
// none of this.
#include <cstdint>
#include <memory>

namespace brimble::script {

// A liveness test for one object: alive while `token` has not expired, or, when `alive` is
// set, while alive(id, object) says so.
struct Watch {
    std::weak_ptr<const void> token;
    std::uint64_t id = 0;
    bool (*alive)(std::uint64_t id, const void* object) = nullptr;
};

// A base for classes whose objects Lua may hold by pointer. Destroying the object ends its
// script handles; InvalidateScriptHandles() ends them earlier, for objects that are dead to
// the scripts before their memory goes. Copies are separate objects with separate handles.
class Trackable {
public:
    Trackable() = default;
    Trackable(const Trackable&) noexcept {}
    Trackable& operator=(const Trackable&) noexcept { return *this; }
    ~Trackable() = default;

    void InvalidateScriptHandles() { m_token.reset(); }

    friend Watch ScriptWatch(const Trackable& object) {
        if (!object.m_token) object.m_token = std::make_shared<char>(0);
        return Watch{object.m_token};
    }

private:
    mutable std::shared_ptr<const void> m_token;
};

}  // namespace brimble::script
