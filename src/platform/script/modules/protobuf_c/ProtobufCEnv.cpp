// protobuf.c: Lua argument helpers and the environment functions (_env_*, _last_error).
#include <cstdint>
#include <string>

#include "platform/script/modules/pb/PbModuleSchema.h"
#include "platform/script/modules/protobuf_c/ProtobufC.h"

namespace brimble::script::detail::pbc {

// ---- Lua helpers

// A Lua number as a 64-bit integer: truncated toward zero, saturated at the ends of the range.
std::int64_t ToInt64(double x) {
    // NaN is the one value that is not equal to itself. Both range tests below are false for it
    // and the cast would be undefined, so it becomes 0 here.
    if (!(x == x)) return 0;
    // As a double this literal rounds up to 2^63, the first value that does not fit. The largest
    // double below it is 2^63 - 1024, which the cast represents exactly.
    if (x >= 9223372036854775807.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(x);
}

// The view points at Lua's own string, so it holds only while that value stays reachable, normally
// in its stack slot. A number is converted to a string in place, which changes the type seen by a
// later lua_type on the same slot.
std::string_view Text(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER)
        pb::RaiseArg(index, std::string("string expected, got ") + luaL_typename(L, index));
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return {s, n};
}

// Bytes given as a string (or number), or as a pointer and a length.
std::string_view Data(lua_State* L, int index) {
    int type = lua_type(L, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) return Text(L, index);
    if (type == LUA_TLIGHTUSERDATA || type == LUA_TUSERDATA) {
        const char* p = static_cast<const char*>(lua_touserdata(L, index));
        // The pointer form takes two argument slots, so the length sits right after the pointer. A
        // null pointer passes only with length 0 and then gives an empty view over a literal,
        // never a view with a null address.
        lua_Integer n = luaL_checkinteger(L, index + 1);
        if (!p && n != 0) pb::Raise("userdata " + std::to_string(index) + " is nil");
        if (n < 0) pb::RaiseArg(index + 1, "length must not be negative");
        return {p ? p : "", static_cast<size_t>(n)};
    }
    pb::Raise("userdata " + std::to_string(index) + " is nil");
}

void PushBits(lua_State* L, std::uint64_t v) {
    char b[8];
    // The low byte goes first whatever the byte order of the host: 258 becomes the bytes 2, 1 and
    // six zeros. BitsOf reverses this.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    lua_pushlstring(L, b, 8);
}

std::uint64_t BitsOf(std::string_view s) {
    std::uint64_t v = 0;
    // Exactly eight bytes are read with no length check, so the caller must pass at least eight.
    // The cast to unsigned char keeps a byte such as 0xFF from being sign-extended over the bytes
    // already gathered.
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    return v;
}

void PushLud(lua_State* L, std::uint64_t v) {
    // Only the low 32 bits survive and the upper ones are zero: -1 is pushed as the pointer value
    // 0xFFFFFFFF.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(v))));
}

// ---- environment

int EnvNew(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = NewEnv();
        Track(env, Kind::Env);
        lua_pushlightuserdata(L, env);
        return 1;
    });
}

int EnvRegister(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        if (!Register(*env, Text(L, 2))) pb::Raise("register fail");
        return 0;
    });
}

int EnvType(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        const Message* m = env->FindMessage(Text(L, 2));
        // With two arguments the call only answers whether the type exists. With a field name it
        // returns the field's code, or 0 when either the type or the field is unknown.
        if (lua_isnoneornil(L, 3)) {
            lua_pushboolean(L, m != nullptr);
            return 1;
        }
        const Field* f = m ? m->Named(Text(L, 3)) : nullptr;
        lua_pushinteger(L, f ? CodeOf(*f) : 0);
        // Type numbers follow descriptor.proto: 11 is a message and 14 an enum. Only these have a
        // type name to give as a second result.
        if (f && (f->type == 11 || f->type == 14)) {
            lua_pushlstring(L, f->typeName.data(), f->typeName.size());
            return 2;
        }
        return 1;
    });
}

int EnvEnumId(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        const Enum* e = env->FindEnum(Text(L, 2));
        // An unknown enum, like an unknown value name below, gives no results rather than an
        // error, and leaves the last error as it was.
        if (!e) return 0;
        auto it = e->byName.find(std::string(Text(L, 3)));
        if (it == e->byName.end()) return 0;
        lua_pushinteger(L, it->second);
        return 1;
    });
}

int LastError(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        lua_pushlstring(L, env->lastError.data(), env->lastError.size());
        // Lua has copied the text by now, so clearing it is harmless to the result and each error
        // is reported once.
        env->lastError.clear();
        return 1;
    });
}

// The message type named by argument 2, or null with the last error "Proto not found".
const Message* MessageArg(lua_State* L, Env* env) {
    const Message* type = env->FindMessage(Text(L, 2));
    if (!type) env->lastError = "Proto not found";
    return type;
}

}  // namespace brimble::script::detail::pbc
