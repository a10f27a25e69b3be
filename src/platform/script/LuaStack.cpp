/*
 * Moves values between C++ and the Lua stack and wraps host objects in userdata boxes. A failed
 * conversion throws an ArgError holding the spot of the bad value, which PushArgError later words
 * as a Lua message. PushWatched and PushShared look in a per-state cache keyed by object address
 * before making a box, and BoxGc destroys the box when Lua collects it. InstallObjectCache has to
 * run before the first object is pushed, and a class needs its metatable in the registry under its
 * ClassInfo address.
 */
#include "platform/script/LuaStack.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "platform/engine/Log.h"
#include "platform/script/LuaCore.h"
#include "platform/script/ObjectBox.h"

namespace brimble::script {
namespace detail {

// TypeAt casts lua_type's result straight to Type, so the values have to agree. Code that orders
// types, such as a test for <= Nil to cover both none and nil, relies on this too.
static_assert(static_cast<int>(Type::None) == LUA_TNONE && static_cast<int>(Type::Nil) == LUA_TNIL &&
              static_cast<int>(Type::Boolean) == LUA_TBOOLEAN && static_cast<int>(Type::Number) == LUA_TNUMBER &&
              static_cast<int>(Type::String) == LUA_TSTRING && static_cast<int>(Type::Table) == LUA_TTABLE &&
              static_cast<int>(Type::Function) == LUA_TFUNCTION && static_cast<int>(Type::Userdata) == LUA_TUSERDATA);

Type TypeAt(lua_State* L, int index) { return static_cast<Type>(lua_type(L, index)); }
int Top(lua_State* L) { return lua_gettop(L); }
void SetTop(lua_State* L, int top) { lua_settop(L, top); }

namespace {

std::string FormatNumber(double d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.14g", d);
    return buffer;
}

}  // namespace

// A boxed object is described by its class name rather than "userdata", so a mismatch tells the
// script which class it passed.
std::string Describe(lua_State* L, int index) {
    int t = lua_type(L, index);
    if (t == LUA_TNONE) return "no value";
    if (t == LUA_TUSERDATA) {
        if (ObjectBox* box = ObjectBox::At(L, index)) return box->cls->name;
    }
    return lua_typename(L, t);
}

void Fail(ArgSpot spot, const std::string& detail) { throw ArgError(spot, detail); }

void Mismatch(lua_State* L, int index, ArgSpot spot, std::string_view expected) {
    Fail(spot, std::string(expected) + " expected, got " + Describe(L, index));
}

bool ToBoolean(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
double ToNumber(lua_State* L, int index) { return lua_tonumber(L, index); }

// The view points into memory owned by Lua, so it is good only while the string stays reachable
// there. lua_tolstring also turns a number into a string in its stack slot, which changes the type
// seen afterwards. Embedded zero bytes are kept, since the size comes from Lua.
std::string_view ToStringView(lua_State* L, int index) {
    size_t size = 0;
    const char* s = lua_tolstring(L, index, &size);
    return s ? std::string_view(s, size) : std::string_view();
}

// Tests the actual type, so the string "5" is refused although Lua could convert it. 3.0 passes;
// 3.5, NaN and the infinities do not.
bool IsWholeNumber(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return false;
    double d = lua_tonumber(L, index);
    return std::isfinite(d) && std::floor(d) == d;
}

// All checks come before the cast, because casting an out-of-range double to an integer is
// undefined. With the range 0..255, 255 is returned, 256 fails with "integer in 0..255 expected,
// got 256", and 1.5 fails earlier with "integer expected, got 1.5".
long long GetInteger(lua_State* L, int index, ArgSpot spot, long long min, long long max) {
    if (lua_type(L, index) != LUA_TNUMBER) Mismatch(L, index, spot, "integer");
    double d = lua_tonumber(L, index);
    if (!std::isfinite(d) || std::floor(d) != d) Fail(spot, "integer expected, got " + FormatNumber(d));
    // 2^63 is the first double beyond the range of long long.
    if (d < static_cast<double>(min) || d > static_cast<double>(max) || d >= 9223372036854775808.0)
        Fail(spot, "integer in " + std::to_string(min) + ".." + std::to_string(max) + " expected, got " + FormatNumber(d));
    return static_cast<long long>(d);
}

unsigned long long GetUnsigned(lua_State* L, int index, ArgSpot spot, unsigned long long max) {
    if (lua_type(L, index) != LUA_TNUMBER) Mismatch(L, index, spot, "integer");
    double d = lua_tonumber(L, index);
    if (!std::isfinite(d) || std::floor(d) != d) Fail(spot, "integer expected, got " + FormatNumber(d));
    // The largest max, 2^64 - 1, rounds up to 2^64 as a double, so the comparison with max alone
    // would let 2^64 through; the last test stops it.
    if (d < 0 || d > static_cast<double>(max) || d >= 18446744073709551616.0)
        Fail(spot, "integer in 0.." + std::to_string(max) + " expected, got " + FormatNumber(d));
    return static_cast<unsigned long long>(d);
}

void PushNil(lua_State* L) { lua_pushnil(L); }
void PushBoolean(lua_State* L, bool value) { lua_pushboolean(L, value ? 1 : 0); }
void PushNumber(lua_State* L, double value) { lua_pushnumber(L, value); }
void PushString(lua_State* L, std::string_view value) { lua_pushlstring(L, value.data(), value.size()); }
void* UpvalueLight(lua_State* L, int upvalue) { return lua_touserdata(L, lua_upvalueindex(upvalue)); }

std::size_t ArrayLength(lua_State* L, int index) { return lua_objlen(L, index); }
void PushElement(lua_State* L, int index, std::size_t i) { lua_rawgeti(L, index, static_cast<int>(i)); }
void NewArray(lua_State* L, std::size_t size) { lua_createtable(L, static_cast<int>(size), 0); }
// Expects the value on top and the table just below it; the value is popped and the table stays
// for the next element.
void SetElement(lua_State* L, std::size_t i) { lua_rawseti(L, -2, static_cast<int>(i)); }

// ---- objects ----

ObjectBox* ObjectBox::At(lua_State* L, int index) {
    // The size is compared first so that magic is never read from a smaller userdata of another
    // library; magic then tells apart a userdata that happens to have the same size.
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(ObjectBox)) return nullptr;
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, index));
    return box->magic == kMagic ? box : nullptr;
}

// An owning box is alive by definition. Otherwise the watch's callback decides if there is one,
// and the token is consulted only without it.
bool ObjectBox::Alive() const {
    if (owner) return true;
    if (watch.alive) return watch.alive(watch.id, object);
    return !watch.token.expired();
}

// Classes are matched by the address of their ClassInfo. Each step up goes through toBase because
// a base subobject may lie at another address than the derived object, so callers must use the
// returned pointer, not box->object.
void* ObjectBox::As(const ClassInfo& target) const {
    void* p = object;
    for (const ClassInfo* c = cls; c; c = c->base) {
        if (c == &target) return p;
        if (!c->toBase) break;
        p = c->toBase(p);
    }
    return nullptr;
}

namespace {

// Only the address of this variable matters: it is a registry key that no other light userdata
// shares.
const char kObjectCacheKey = 0;

// Pushes the metatable of cls in this state, or throws when the class was never bound here.
void PushClassMetatable(lua_State* L, const ClassInfo& cls) {
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_rawget(L, LUA_REGISTRYINDEX);
    // The non-table value is popped before throwing, so the stack is back at its height on entry.
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        throw LuaError("class '" + cls.name + "' is not bound in this Lua state");
    }
}

void PushObjectCache(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kObjectCacheKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Pushes a new box for object (with the metatable on the stack top, which it consumes).
ObjectBox* NewBox(lua_State* L, const ClassInfo& cls, void* object) {
    void* memory = lua_newuserdata(L, sizeof(ObjectBox));
    // The box is constructed and filled before it gets its metatable, so no metamethod can meet
    // raw memory.
    auto* box = new (memory) ObjectBox();
    box->cls = &cls;
    box->object = object;
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_remove(L, -2);
    return box;
}

}  // namespace

void InstallObjectCache(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kObjectCacheKey));
    lua_newtable(L);
    // Weak values let a box be collected once scripts drop it; strong ones would hold every box
    // until the state closes.
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void PushWatched(lua_State* L, const ClassInfo& cls, void* object, Watch watch) {
    lua_checkstack(L, 6);
    PushClassMetatable(L, cls);
    PushObjectCache(L);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    // Reusing the box gives scripts the same userdata for the same object, so it also works as a
    // table key. The Alive test matters when a new object occupies a dead one's address: the stale
    // box is passed over and its cache entry overwritten below. On reuse the watch passed in is
    // dropped.
    if (ObjectBox* cached = ObjectBox::At(L, -1); cached && cached->As(cls) && cached->Alive()) {
        // The stack holds metatable, cache, box. The box takes the metatable's place and the cache
        // is popped, leaving one value.
        lua_replace(L, -3);
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    lua_insert(L, -2);  // cache, metatable
    ObjectBox* box = NewBox(L, cls, object);
    box->watch = std::move(watch);
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);  // the cache
}

void PushShared(lua_State* L, const ClassInfo& cls, std::shared_ptr<void> object) {
    lua_checkstack(L, 6);
    PushClassMetatable(L, cls);
    PushObjectCache(L);
    lua_pushlightuserdata(L, object.get());
    lua_rawget(L, -2);
    // A box that only watches the object is not reused here, since it would not keep the object
    // alive; a new owning box replaces it in the cache.
    if (ObjectBox* cached = ObjectBox::At(L, -1); cached && cached->owner == object && cached->As(cls)) {
        lua_replace(L, -3);
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    lua_insert(L, -2);
    ObjectBox* box = NewBox(L, cls, object.get());
    box->owner = std::move(object);
    // The key comes from the box because object has just been moved from and is now null.
    lua_pushlightuserdata(L, box->object);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

// Ignores whether the object is still alive, so a destroyed one passes here and GetObject can
// report it as destroyed.
bool IsObject(lua_State* L, int index, const ClassInfo& target) {
    ObjectBox* box = ObjectBox::At(L, index);
    return box && box->As(target);
}

// allowNull maps nil, a missing value and a destroyed object to nullptr, but a value of the wrong
// class is still an error.
void* GetObject(lua_State* L, int index, const ClassInfo& target, ArgSpot spot, bool allowNull) {
    int t = lua_type(L, index);
    if (t == LUA_TNIL || t == LUA_TNONE) {
        if (allowNull) return nullptr;
        Mismatch(L, index, spot, target.name);
    }
    ObjectBox* box = ObjectBox::At(L, index);
    if (!box) Mismatch(L, index, spot, target.name);
    void* p = box->As(target);
    if (!p) Mismatch(L, index, spot, target.name);
    if (!box->Alive()) {
        if (allowNull) return nullptr;
        Fail(spot, box->cls->name + " object has been destroyed");
    }
    return p;
}

// The returned owner shares the lifetime, while *object receives the pointer adjusted to target;
// the two addresses can differ when target is a base class.
std::shared_ptr<void> GetOwner(lua_State* L, int index, const ClassInfo& target, ArgSpot spot, void** object) {
    ObjectBox* box = ObjectBox::At(L, index);
    if (!box || !box->As(target)) Mismatch(L, index, spot, target.name);
    if (!box->owner) Fail(spot, "a " + target.name + " owned by Lua expected, got one held by the host");
    *object = box->As(target);
    return box->owner;
}

int BoxGc(lua_State* L) {
    if (ObjectBox* box = ObjectBox::At(L, 1)) {
        // Lua frees the memory without running C++ destructors, so the owner or watch has to be
        // let go here.
        box->~ObjectBox();
        box->magic = 0;
    }
    return 0;
}

// Compares object addresses, so a watching box and an owning box of one object are equal. If
// either side is not a box the result is false.
int BoxEq(lua_State* L) {
    ObjectBox* a = ObjectBox::At(L, 1);
    ObjectBox* b = ObjectBox::At(L, 2);
    lua_pushboolean(L, a && b && a->object == b->object);
    return 1;
}

int BoxToString(lua_State* L) {
    ObjectBox* box = ObjectBox::At(L, 1);
    if (!box) {
        lua_pushliteral(L, "object");
    } else if (box->Alive()) {
        lua_pushfstring(L, "%s: %p", box->cls->name.c_str(), box->object);
    } else {
        lua_pushfstring(L, "%s (destroyed)", box->cls->name.c_str());
    }
    return 1;
}

// ---- errors ----

namespace {

void PushWithWhere(lua_State* L, const std::string& text) {
    // Level 1 is the function that called into C++, so the message starts with the script's chunk
    // and line when Lua knows them.
    luaL_where(L, 1);
    lua_pushlstring(L, text.data(), text.size());
    lua_concat(L, 2);
}

}  // namespace

void PushArgError(lua_State* L, const char* operation, const ArgError& error) {
    std::string text;
    ArgSpot spot = error.Spot();
    switch (spot.kind) {
        case ArgSpot::Argument:
            text = "bad argument #" + std::to_string(spot.number) + " to '" + operation + "' (" + error.what() + ")";
            break;
        case ArgSpot::Self: {
            std::string detail = error.what();
            // The hint about ':' suits a self that is missing or of the wrong class. A destroyed
            // object was passed correctly, so it is left out; this depends on the word "destroyed"
            // in GetObject's message.
            if (detail.find("destroyed") == std::string::npos) detail += "; call methods with ':'";
            text = std::string("bad self for '") + operation + "' (" + detail + ")";
            break;
        }
        case ArgSpot::Value: text = std::string("bad value for '") + operation + "' (" + error.what() + ")"; break;
        case ArgSpot::Result: text = std::string("bad result in '") + operation + "' (" + error.what() + ")"; break;
    }
    PushWithWhere(L, text);
}

// Keeps the inner call's traceback in the text, because the new Lua error would otherwise carry
// only the outer stack.
void PushNestedError(lua_State* L, const char* operation, const LuaError& error) {
    std::string text = std::string(operation) + ": " + error.what();
    if (!error.Traceback().empty()) text += "\n" + error.Traceback();
    PushWithWhere(L, text);
}

void PushCppError(lua_State* L, const char* operation, const char* what) {
    PushWithWhere(L, std::string(operation) + ": " + what);
}

// Meaningful only inside a catch block: the type is null for an exception not thrown by C++, such
// as LuaJIT unwinding a Lua error, but also when nothing is being handled.
bool IsForeignException() { return abi::__cxa_current_exception_type() == nullptr; }

int Raise(lua_State* L) {
    lua_error(L);
    std::abort();  // lua_error does not return
}

}  // namespace detail

#ifndef NDEBUG
// delta is the net number of values the scope should leave: entering with 3 and a delta of 1
// expects 4 at the end.
StackGuard::StackGuard(lua_State* L, int delta, const char* where)
    : m_L(L), m_expected(lua_gettop(L) + delta), m_exceptions(std::uncaught_exceptions()), m_where(where) {}

StackGuard::~StackGuard() {
    // A scope left by an exception may stop at any height, so it is not checked. Comparing with
    // the count at entry, not with zero, keeps the check working for guards created during another
    // unwinding.
    if (std::uncaught_exceptions() != m_exceptions) return;
    int top = lua_gettop(m_L);
    if (top != m_expected) {
        engine::Log::Assert(std::string("Lua stack unbalanced in ") + m_where + ": " + std::to_string(top) +
                            " values, expected " + std::to_string(m_expected));
        std::abort();
    }
}
#endif

}  // namespace brimble::script
