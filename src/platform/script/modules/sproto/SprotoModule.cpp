// The `sproto.core` module: compiled schemas, and messages encoded, decoded and zero-packed
// against them. The scripts' own sproto.lua and sprotoparser.lua run on top of it.
//
//   newproto(bin)               schema object (light userdata), or nothing if bin is not a
//                               valid schema binary
//   deleteproto(sp)             frees the schema; its type handles are refused afterwards
//   dumpproto(sp)               prints the schema's types and protocols to standard output
//   querytype(sp, name)         the type handle of a full type name, or nothing
//   encode(st, t)               the message of type st built from t, as a string; with no type
//                               (nil or the null handle) t must be nil and the result is ""
//   decode(st, data [, t])      result table and bytes consumed; data is a string or a
//   decode(st, ptr, size [, t]) pointer and size; t, when given, is filled instead of a new one
//   pack(data), unpack(data)    zero-packing (data a string, or a pointer and size)
//   protocol(sp, tag or name)   name or tag, request type, response type (null handle for
//                               "response nil"), or nothing if there is no such protocol
//   saveproto(sp [, slot])      keeps a schema in one of 16 process-wide slots
//   loadproto([slot])           the schema kept in a slot
//   default(st)                 a table of the type's default values
//
// Nothing in this file keeps an object with a destructor alive across a call that may raise a
// Lua error: scratch memory lives in Lua userdata, freed by the collector.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <lua.hpp>

#include "platform/script/modules/sproto/SprotoPack.h"
#include "platform/script/modules/sproto/SprotoSchema.h"
#include "platform/script/modules/sproto/SprotoWire.h"

namespace brimble::script::sproto {
namespace {

constexpr size_t kMaxSize = 0x1000000;
constexpr size_t kInitialBuffer = 2050;
constexpr int kMaxDepth = 64;
constexpr int kSlots = 16;
constexpr char kBufferMeta[] = "brimble.sproto.buffer";

std::atomic<void*> g_slots[kSlots];

// ---- scratch buffers -------------------------------------------------------------------------

// A growable byte buffer in a full userdata; its memory is freed by __gc.
struct Buffer {
    uint8_t* data;
    size_t size;
};

int BufferGc(lua_State* L) {
    auto* buffer = static_cast<Buffer*>(luaL_checkudata(L, 1, kBufferMeta));
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->size = 0;
    return 0;
}

[[noreturn]] void TooLarge(lua_State* L) {
    luaL_error(L, "object is too large (>%d)", static_cast<int>(kMaxSize));
    std::abort();  // not reached: luaL_error does not return
}

// Pushes a new buffer of `size` bytes.
Buffer* NewBuffer(lua_State* L, size_t size) {
    auto* buffer = static_cast<Buffer*>(lua_newuserdata(L, sizeof(Buffer)));
    buffer->data = nullptr;
    buffer->size = 0;
    luaL_getmetatable(L, kBufferMeta);
    lua_setmetatable(L, -2);
    buffer->data = static_cast<uint8_t*>(std::malloc(size));
    if (!buffer->data) luaL_error(L, "not enough memory");
    buffer->size = size;
    return buffer;
}

// Grows `buffer` to hold `needed` bytes: by half again at least, never past `limit` (the size
// cap, or a little over it where a caller checked the cap itself and needs slack).
void Grow(lua_State* L, Buffer* buffer, size_t needed, bool exact = false, size_t limit = kMaxSize) {
    if (needed <= buffer->size) return;
    if (needed > limit) TooLarge(L);
    size_t size = exact ? needed : std::max(buffer->size + buffer->size / 2, needed);
    if (size > limit) size = limit;
    auto* data = static_cast<uint8_t*>(std::realloc(buffer->data, size));
    if (!data) luaL_error(L, "not enough memory");
    buffer->data = data;
    buffer->size = size;
}

// The closure's scratch buffer, taken out of its upvalue for the length of one call so that a
// nested call (from a metamethod) gets a buffer of its own. Pushes the buffer; `taken` tells
// whether it must be given back with GiveBack.
Buffer* TakeBuffer(lua_State* L, bool& taken) {
    lua_pushvalue(L, lua_upvalueindex(1));
    if (auto* buffer = static_cast<Buffer*>(lua_touserdata(L, -1))) {
        lua_pushnil(L);
        lua_replace(L, lua_upvalueindex(1));
        taken = true;
        return buffer;
    }
    lua_pop(L, 1);
    taken = false;
    return NewBuffer(L, kInitialBuffer);
}

void GiveBack(lua_State* L, int index, bool taken) {
    if (!taken) return;
    lua_pushvalue(L, index);
    lua_replace(L, lua_upvalueindex(1));
}

// ---- arguments -------------------------------------------------------------------------------

const Schema* CheckSchema(lua_State* L, int index, const char* message) {
    const Schema* schema = lua_isuserdata(L, index) ? LiveSchema(lua_touserdata(L, index)) : nullptr;
    if (!schema) luaL_argerror(L, index, message);
    return schema;
}

// A type handle; null for nil, a non-userdata or the null handle when `allowNone`.
const Type* CheckType(lua_State* L, int index, bool allowNone) {
    void* pointer = lua_isuserdata(L, index) ? lua_touserdata(L, index) : nullptr;
    if (!pointer && allowNone) return nullptr;
    const Type* type = pointer ? LiveType(pointer) : nullptr;
    if (!type) luaL_argerror(L, index, "Need a sproto_type object");
    return type;
}

// Input bytes: a string, or a pointer and a size. Returns the index after the input.
int CheckInput(lua_State* L, int index, const uint8_t*& data, size_t& size) {
    if (lua_type(L, index) == LUA_TSTRING) {
        data = reinterpret_cast<const uint8_t*>(lua_tolstring(L, index, &size));
        return index + 1;
    }
    if (!lua_isuserdata(L, index)) luaL_argerror(L, index, "Need a string or userdata");
    data = static_cast<const uint8_t*>(lua_touserdata(L, index));
    lua_Integer n = luaL_checkinteger(L, index + 1);
    if (n < 0) luaL_argerror(L, index + 1, "size must not be negative");
    if (!data && n > 0) luaL_argerror(L, index, "null pointer with a non-zero size");
    size = static_cast<size_t>(n);
    return index + 2;
}

// ---- encoding --------------------------------------------------------------------------------

struct Encoder {
    lua_State* L;
    Buffer* buffer;
    size_t pos;
    // Entry room reserved by the structs being written and not used yet: it goes when they
    // close, so the buffer may run over the size cap by that much on the way.
    size_t slack;

    uint8_t* Room(size_t n) {
        if (n > kMaxSize || pos + n > buffer->size) Grow(L, buffer, pos + n, false, kMaxSize + slack);
        return buffer->data + pos;
    }
};

// Names the value in an error: "<type>.<field>[<index>] <what> (Is a <Lua type>)".
[[noreturn]] void ValueError(lua_State* L, const Type* type, const Field& field, int index, const char* what, int value,
                             const char* note = "") {
    luaL_error(L, "%s.%s[%d] %s (Is a %s%s)", type->name.c_str(), field.name.c_str(), index, what, luaL_typename(L, value),
               note);
    std::abort();
}

constexpr double kTwo63 = 9223372036854775808.0;

// An integer field's value: a number or numeric string, truncated toward zero.
int64_t ToInteger(lua_State* L, const Type* type, const Field& field, int index, int value) {
    if (!lua_isnumber(L, value)) ValueError(L, type, field, index, "is not an integer", value);
    double x = lua_tonumber(L, value);
    if (!(x >= -kTwo63 && x < kTwo63))  // also refuses NaN
        ValueError(L, type, field, index, "is not an integer", value, " out of the 64-bit range");
    return static_cast<int64_t>(x);
}

// A decimal field's value: round(x * 10^n), halves away from zero.
int64_t ToDecimal(lua_State* L, const Type* type, const Field& field, int index, int value) {
    double x = std::round(lua_tonumber(L, value) * static_cast<double>(field.scale));
    if (!(x >= -kTwo63 && x < kTwo63))
        ValueError(L, type, field, index, "is not an integer", value, " out of the 64-bit range");
    return static_cast<int64_t>(x);
}

int64_t IntegerOf(lua_State* L, const Type* type, const Field& field, int index, int value) {
    return field.Decimal() ? ToDecimal(L, type, field, index, value) : ToInteger(L, type, field, index, value);
}

bool Fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Writes a data blob of an integer: 4 bytes when it fits in 32 bits, else 8.
void PutIntegerBlob(Encoder& e, int64_t v) {
    bool small = Fits32(v);
    uint8_t* p = e.Room(small ? 8 : 12);
    PutU32(p, small ? 4 : 8);
    if (small)
        PutU32(p + 4, static_cast<uint32_t>(v));
    else
        PutU64(p + 4, static_cast<uint64_t>(v));
    e.pos += small ? 8 : 12;
}

void PutStringBlob(Encoder& e, int value) {
    size_t n = 0;
    const char* s = lua_tolstring(e.L, value, &n);
    if (n > kMaxSize) TooLarge(e.L);
    uint8_t* p = e.Room(4 + n);
    PutU32(p, static_cast<uint32_t>(n));
    std::memcpy(p + 4, s, n);
    e.pos += 4 + n;
}

void EncodeStruct(Encoder& e, const Type* type, int source, int depth, bool pair);

// Writes the element struct of an array of structs as a blob; `source` as in EncodeStruct.
void PutStructBlob(Encoder& e, const Type* type, int source, int depth, bool pair) {
    size_t lengthAt = e.pos;
    e.Room(4);
    e.pos += 4;
    EncodeStruct(e, type, source, depth, pair);
    PutU32(e.buffer->data + lengthAt, static_cast<uint32_t>(e.pos - lengthAt - 4));
}

// Where an integer or double array's elements start (after its size byte) and whether they
// are written 8 bytes wide.
struct NumberArray {
    size_t first;
    bool wide;
};

// Writes the `index`-th element (1-based) of an array field, whose value is at `value` (for a
// two-field map, the key at `value` and the value above it). Integer elements are written 4
// bytes wide until one needs 8; then the ones before it are widened in place.
void EncodeElement(Encoder& e, const Type* type, const Field& field, int index, int value, int depth, bool pair,
                   NumberArray* numbers) {
    lua_State* L = e.L;
    switch (field.kind) {
        case Kind::Integer: {
            int64_t v = IntegerOf(L, type, field, index, value);
            if (!numbers->wide && !Fits32(v)) {
                size_t n = static_cast<size_t>(index - 1);
                e.Room(4 * n + 8);
                uint8_t* base = e.buffer->data + numbers->first;
                for (size_t i = n; i-- > 0;)  // backwards: each 8-byte slot starts past its source
                    PutU64(base + 8 * i,
                           static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(GetU32(base + 4 * i)))));
                e.pos = numbers->first + 8 * n;
                numbers->wide = true;
            }
            if (numbers->wide) {
                PutU64(e.Room(8), static_cast<uint64_t>(v));
                e.pos += 8;
            } else {
                PutU32(e.Room(4), static_cast<uint32_t>(v));
                e.pos += 4;
            }
            break;
        }
        case Kind::Double: {
            double d = lua_tonumber(L, value);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            PutU64(e.Room(8), bits);
            e.pos += 8;
            break;
        }
        case Kind::Boolean:
            if (!lua_isboolean(L, value)) ValueError(L, type, field, index, "is not a boolean", value);
            *e.Room(1) = lua_toboolean(L, value) ? 1 : 0;
            e.pos += 1;
            break;
        case Kind::String:
            if (lua_type(L, value) != LUA_TSTRING) ValueError(L, type, field, index, "is not a string", value);
            PutStringBlob(e, value);
            break;
        case Kind::Struct: PutStructBlob(e, field.type, value, depth + 1, pair); break;
    }
}

// The blob of an array or map field whose value is at `value`.
void EncodeArray(Encoder& e, const Type* type, const Field& field, int value, int depth) {
    lua_State* L = e.L;
    if (!lua_istable(L, value)) {
        if (!luaL_getmetafield(L, value, "__pairs"))
            luaL_error(L, "%s.%s(1) should be a table or an userdata with metamethods (Is a %s)", type->name.c_str(),
                       field.name.c_str(), luaL_typename(L, value));
        lua_pop(L, 1);
    }
    size_t lengthAt = e.pos;
    e.Room(4);
    e.pos += 4;
    bool sized = field.kind == Kind::Integer || field.kind == Kind::Double;
    size_t sizeByte = e.pos;
    NumberArray numbers{sizeByte + 1, field.kind == Kind::Double};
    if (sized) {
        e.Room(1);
        e.pos += 1;  // the size byte, written at the end
    }
    int count = 0;
    if (field.kind == Kind::Struct && (field.map || field.key >= 0)) {
        // Maps: every value (main index) or every key/value pair (two-field map).
        bool pair = field.map;
        if (luaL_getmetafield(L, value, "__pairs")) {
            lua_pushvalue(L, value);
            lua_call(L, 1, 3);
            int state = lua_gettop(L) - 2;
            for (;;) {
                luaL_checkstack(L, 8, "sproto: out of stack space");
                lua_pushvalue(L, state);
                lua_pushvalue(L, state + 1);
                lua_pushvalue(L, state + 2);
                lua_call(L, 2, 2);
                if (lua_isnil(L, -2)) {
                    lua_pop(L, 2);
                    break;
                }
                lua_pushvalue(L, -2);
                lua_replace(L, state + 2);
                ++count;
                EncodeElement(e, type, field, count, pair ? lua_gettop(L) - 1 : lua_gettop(L), depth, pair, nullptr);
                lua_pop(L, 2);
            }
            lua_pop(L, 3);
        } else {
            lua_pushnil(L);
            while (lua_next(L, value)) {
                luaL_checkstack(L, 8, "sproto: out of stack space");
                ++count;
                EncodeElement(e, type, field, count, pair ? lua_gettop(L) - 1 : lua_gettop(L), depth, pair, nullptr);
                lua_pop(L, 1);
            }
        }
    } else {
        for (;;) {
            luaL_checkstack(L, 8, "sproto: out of stack space");
            lua_pushinteger(L, count + 1);
            lua_gettable(L, value);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            ++count;
            EncodeElement(e, type, field, count, lua_gettop(L), depth, false, &numbers);
            lua_pop(L, 1);
        }
    }
    if (sized) {
        if (count == 0)
            e.pos = sizeByte;  // an empty array has no size byte
        else
            e.buffer->data[sizeByte] = numbers.wide ? 8 : 4;
    }
    PutU32(e.buffer->data + lengthAt, static_cast<uint32_t>(e.pos - lengthAt - 4));
}

// Encodes one struct of `type` at the buffer's end. Its values are fetched by name from the
// value at `source`, or, for an element of a two-field map (`pair`), taken from the key at
// `source` and the value at `source + 1`.
void EncodeStruct(Encoder& e, const Type* type, int source, int depth, bool pair) {
    lua_State* L = e.L;
    if (depth >= kMaxDepth && !type->fields.empty()) luaL_error(L, "The table is too deep");
    size_t start = e.pos;
    size_t reserved = 2 + 2 * static_cast<size_t>(type->maxEntries);
    e.slack += reserved - 2;
    e.Room(reserved);
    e.pos += reserved;
    size_t entries = 0;
    int lastTag = -1;
    auto entry = [&](uint32_t v) {
        PutU16(e.buffer->data + start + 2 + 2 * entries++, v);
        e.slack -= 2;
    };
    for (size_t i = 0; i < type->fields.size(); ++i) {
        const Field& field = type->fields[i];
        luaL_checkstack(L, 12, "sproto: out of stack space");
        if (pair) {
            if (i < 2)
                lua_pushvalue(L, source + static_cast<int>(i));
            else
                lua_pushnil(L);
        } else {
            lua_pushlstring(L, field.name.data(), field.name.size());
            lua_gettable(L, source);
        }
        int value = lua_gettop(L);
        if (lua_isnil(L, value)) {
            lua_pop(L, 1);
            continue;
        }
        if (field.tag > lastTag + 1) entry(static_cast<uint32_t>(2 * (field.tag - lastTag - 1) - 1));
        lastTag = field.tag;
        if (field.array) {
            entry(0);
            EncodeArray(e, type, field, value, depth);
        } else {
            switch (field.kind) {
                case Kind::Integer: {
                    int64_t v = IntegerOf(L, type, field, 0, value);
                    if (v >= 0 && v <= 32766) {
                        entry(static_cast<uint32_t>((v + 1) * 2));
                    } else {
                        entry(0);
                        PutIntegerBlob(e, v);
                    }
                    break;
                }
                case Kind::Boolean:
                    if (!lua_isboolean(L, value)) ValueError(L, type, field, 0, "is not a boolean", value);
                    entry(lua_toboolean(L, value) ? 4 : 2);
                    break;
                case Kind::Double: {
                    entry(0);
                    double d = lua_tonumber(L, value);
                    uint64_t bits;
                    std::memcpy(&bits, &d, 8);
                    uint8_t* p = e.Room(12);
                    PutU32(p, 8);
                    PutU64(p + 4, bits);
                    e.pos += 12;
                    break;
                }
                case Kind::String:
                    if (lua_type(L, value) != LUA_TSTRING) ValueError(L, type, field, 0, "is not a string", value);
                    entry(0);
                    PutStringBlob(e, value);
                    break;
                case Kind::Struct:
                    entry(0);
                    PutStructBlob(e, field.type, value, depth + 1, false);
                    break;
            }
        }
        lua_pop(L, 1);
    }
    uint8_t* p = e.buffer->data + start;
    PutU16(p, static_cast<uint32_t>(entries));
    size_t header = 2 + 2 * entries;
    e.slack -= reserved - header;
    if (header < reserved) {
        std::memmove(p + header, p + reserved, e.pos - start - reserved);
        e.pos -= reserved - header;
    }
}

// ---- decoding --------------------------------------------------------------------------------

[[noreturn]] void DecodeError(lua_State* L) {
    luaL_error(L, "decode error");
    std::abort();
}

void PushName(lua_State* L, const Field& field) { lua_pushlstring(L, field.name.data(), field.name.size()); }

void PushInteger(lua_State* L, const Field& field, int64_t v) {
    if (field.Decimal())
        lua_pushnumber(L, static_cast<double>(v) / static_cast<double>(field.scale));
    else
        lua_pushnumber(L, static_cast<lua_Number>(v));
}

double DoubleOf(const uint8_t* p, size_t size) {
    if (size == 4) {
        // Never written by an encoder; read as a binary32 value.
        uint32_t bits = GetU32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    uint64_t bits = GetU64(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

size_t DecodeStruct(lua_State* L, const Type* type, const uint8_t* p, size_t size, int table, int depth, bool raw);

// Decodes an element struct into a new table pushed on the stack; the blob must hold exactly it.
void PushStruct(lua_State* L, const Type* type, const uint8_t* p, size_t size, int depth) {
    lua_createtable(L, 0, static_cast<int>(type->fields.size()));
    if (DecodeStruct(L, type, p, size, lua_gettop(L), depth, true) != size) DecodeError(L);
}

// Pushes the table of an array or map field from its blob.
void PushArray(lua_State* L, const Field& field, const uint8_t* p, size_t size, int depth) {
    switch (field.kind) {
        case Kind::Integer:
        case Kind::Double: {
            if (size <= 1) {
                lua_newtable(L);
                return;
            }
            size_t width = p[0];
            if ((width != 4 && width != 8) || (size - 1) % width != 0) DecodeError(L);
            size_t n = (size - 1) / width;
            lua_createtable(L, static_cast<int>(n), 0);
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* q = p + 1 + i * width;
                if (field.kind == Kind::Double)
                    lua_pushnumber(L, DoubleOf(q, width));
                else
                    PushInteger(L, field, width == 4 ? static_cast<int32_t>(GetU32(q)) : static_cast<int64_t>(GetU64(q)));
                lua_rawseti(L, -2, static_cast<int>(i + 1));
            }
            return;
        }
        case Kind::Boolean:
            lua_createtable(L, static_cast<int>(size), 0);
            for (size_t i = 0; i < size; ++i) {
                lua_pushboolean(L, p[i] != 0);
                lua_rawseti(L, -2, static_cast<int>(i + 1));
            }
            return;
        default: break;
    }
    lua_newtable(L);
    int array = lua_gettop(L);
    int index = 0;
    bool tiled = ForEachElement(p, size, [&](const uint8_t* item, size_t n) {
        luaL_checkstack(L, 8, "sproto: out of stack space");
        if (field.kind == Kind::String) {
            lua_pushlstring(L, reinterpret_cast<const char*>(item), n);
            lua_rawseti(L, array, ++index);
            return true;
        }
        PushStruct(L, field.type, item, n, depth + 1);
        int element = lua_gettop(L);
        if (field.map) {
            PushName(L, *field.keyField);
            lua_rawget(L, element);
            if (lua_isnil(L, -1)) luaL_error(L, "Can't find key field in [%s]", field.name.c_str());
            PushName(L, *field.valueField);
            lua_rawget(L, element);
            if (lua_isnil(L, -1)) luaL_error(L, "Can't find value field in [%s]", field.name.c_str());
            lua_rawset(L, array);
            lua_pop(L, 1);
        } else if (field.key >= 0) {
            if (field.keyField) {
                PushName(L, *field.keyField);
                lua_rawget(L, element);
            } else {
                lua_pushnil(L);
            }
            if (lua_isnil(L, -1)) luaL_error(L, "Can't find main index (tag=%d) in [%s]", field.key, field.name.c_str());
            lua_pushvalue(L, element);
            lua_rawset(L, array);
            lua_pop(L, 1);
        } else {
            lua_rawseti(L, array, ++index);
        }
        return true;
    });
    if (!tiled) DecodeError(L);
}

// Decodes one struct from p into the table at `table`; returns the bytes it occupies. Values are
// stored raw (`raw`) into tables of our own, through metamethods into the caller's.
size_t DecodeStruct(lua_State* L, const Type* type, const uint8_t* p, size_t size, int table, int depth, bool raw) {
    StructReader reader;
    if (!reader.Open(p, size)) DecodeError(L);
    Entry e;
    for (int got; (got = reader.Next(e)) != 0;) {
        if (got < 0) DecodeError(L);
        const Field* field = type->Find(e.tag);
        if (!field) continue;
        if (depth >= kMaxDepth) luaL_error(L, "The table is too deep");
        luaL_checkstack(L, 8, "sproto: out of stack space");
        PushName(L, *field);
        const uint8_t* blob = e.blob;
        uint32_t length = e.size;
        if (!e.data) {
            int64_t value = e.value;
            if (field->array) DecodeError(L);
            if (field->kind == Kind::Integer)
                PushInteger(L, *field, value);
            else if (field->kind == Kind::Boolean)
                lua_pushboolean(L, value != 0);
            else
                DecodeError(L);
        } else if (field->array) {
            PushArray(L, *field, blob, length, depth);
        } else {
            switch (field->kind) {
                case Kind::Integer:
                    if (length == 4)
                        PushInteger(L, *field, static_cast<int32_t>(GetU32(blob)));
                    else if (length == 8)
                        PushInteger(L, *field, static_cast<int64_t>(GetU64(blob)));
                    else
                        DecodeError(L);
                    break;
                case Kind::Double:
                    if (length != 4 && length != 8) DecodeError(L);
                    lua_pushnumber(L, DoubleOf(blob, length));
                    break;
                case Kind::Boolean: DecodeError(L);
                case Kind::String: lua_pushlstring(L, reinterpret_cast<const char*>(blob), length); break;
                case Kind::Struct: PushStruct(L, field->type, blob, length, depth + 1); break;
            }
        }
        if (raw)
            lua_rawset(L, table);
        else
            lua_settable(L, table);
    }
    return reader.Consumed();
}

// ---- the module's functions ------------------------------------------------------------------

int NewProto(lua_State* L) {
    size_t size = 0;
    const char* bytes = luaL_checklstring(L, 1, &size);
    Schema* schema = nullptr;
    bool outOfMemory = false;
    try {
        schema = Schema::Load(reinterpret_cast<const uint8_t*>(bytes), size);
        if (schema) Register(schema);
    } catch (const std::bad_alloc&) {
        delete schema;
        schema = nullptr;
        outOfMemory = true;
    }
    if (outOfMemory) return luaL_error(L, "not enough memory");
    if (!schema) return 0;
    lua_pushlightuserdata(L, schema);
    return 1;
}

int DeleteProto(lua_State* L) {
    void* schema = lua_isuserdata(L, 1) ? lua_touserdata(L, 1) : nullptr;
    if (!schema || !Destroy(schema)) luaL_argerror(L, 1, "Need a sproto object");
    // A slot that kept it is empty now: loadproto reports the empty slot instead of handing out
    // a schema that is gone (as after a restart of the game that deleted it in the last state).
    for (auto& slot : g_slots) {
        void* expected = schema;
        slot.compare_exchange_strong(expected, nullptr);
    }
    return 0;
}

int QueryType(lua_State* L) {
    const Schema* schema = CheckSchema(L, 1, "Need a sproto object");
    size_t n = 0;
    const char* name = luaL_checklstring(L, 2, &n);
    const Type* type = schema->FindType(std::string_view(name, n));
    if (!type) return 0;
    lua_pushlightuserdata(L, const_cast<Type*>(type));
    return 1;
}

void PushHandle(lua_State* L, const Type* type) {
    if (type)
        lua_pushlightuserdata(L, const_cast<Type*>(type));
    else
        lua_pushnil(L);
}

int ProtocolOf(lua_State* L) {
    const Schema* schema = CheckSchema(L, 1, "Need a sproto_type object");
    const Protocol* protocol = nullptr;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        double tag = std::trunc(lua_tonumber(L, 2));
        if (tag >= 0 && tag <= 65535) protocol = schema->FindProtocol(static_cast<int64_t>(tag));
        if (!protocol) return 0;
        lua_pushlstring(L, protocol->name.data(), protocol->name.size());
    } else if (lua_type(L, 2) == LUA_TSTRING) {
        size_t n = 0;
        const char* name = lua_tolstring(L, 2, &n);
        protocol = schema->FindProtocol(std::string_view(name, n));
        if (!protocol) return 0;
        lua_pushinteger(L, protocol->tag);
    } else {
        return luaL_argerror(L, 2, "Should be number or string");
    }
    PushHandle(L, protocol->request);
    if (protocol->response)
        PushHandle(L, protocol->response);
    else if (protocol->confirm)
        lua_pushlightuserdata(L, nullptr);
    else
        lua_pushnil(L);
    return 3;
}

int Encode(lua_State* L) {
    const Type* type = CheckType(L, 1, true);
    if (!type) {
        if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TNIL);
        lua_pushliteral(L, "");
        return 1;
    }
    lua_settop(L, 2);
    bool taken = false;
    Encoder e{L, TakeBuffer(L, taken), 0, 0};
    EncodeStruct(e, type, 2, 0, false);
    if (e.pos > kMaxSize) TooLarge(L);
    lua_pushlstring(L, reinterpret_cast<const char*>(e.buffer->data), e.pos);
    GiveBack(L, 3, taken);
    return 1;
}

int Decode(lua_State* L) {
    const Type* type = CheckType(L, 1, true);
    if (!type) return 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    int after = CheckInput(L, 2, data, size);
    int top = lua_gettop(L);
    bool callers = top >= after && lua_istable(L, top);
    if (callers)
        lua_pushvalue(L, top);
    else
        lua_createtable(L, 0, static_cast<int>(type->fields.size()));
    size_t used = DecodeStruct(L, type, data, size, lua_gettop(L), 0, !callers);
    lua_pushinteger(L, static_cast<lua_Integer>(used));
    return 2;
}

int PackFn(lua_State* L) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    CheckInput(L, 1, data, size);
    if (size == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (PackBound(size) > kMaxSize) TooLarge(L);
    bool taken = false;
    Buffer* buffer = TakeBuffer(L, taken);
    int index = lua_gettop(L);
    Grow(L, buffer, PackBound(size) + 8, false, kMaxSize + 8);
    size_t n = Pack(data, size, buffer->data);
    lua_pushlstring(L, reinterpret_cast<const char*>(buffer->data), n);
    GiveBack(L, index, taken);
    return 1;
}

int UnpackFn(lua_State* L) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    CheckInput(L, 1, data, size);
    size_t n = UnpackedSize(data, size);
    if (n == SIZE_MAX) return luaL_error(L, "Invalid unpack stream");
    if (n > kMaxSize) TooLarge(L);
    if (n == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    bool taken = false;
    Buffer* buffer = TakeBuffer(L, taken);
    int index = lua_gettop(L);
    Grow(L, buffer, n, true);
    Unpack(data, size, buffer->data);
    lua_pushlstring(L, reinterpret_cast<const char*>(buffer->data), n);
    GiveBack(L, index, taken);
    return 1;
}

void PushScalarDefault(lua_State* L, const Field& field) {
    switch (field.kind) {
        case Kind::Integer:
            if (field.Decimal())
                lua_pushnumber(L, 0.0);
            else
                lua_pushinteger(L, 0);
            break;
        case Kind::Double: lua_pushnumber(L, 0.0); break;
        case Kind::Boolean: lua_pushboolean(L, 0); break;
        case Kind::String: lua_pushliteral(L, ""); break;
        case Kind::Struct: lua_pushlstring(L, field.type->name.data(), field.type->name.size()); break;
    }
}

int Default(lua_State* L) {
    const Type* type = CheckType(L, 1, false);
    lua_createtable(L, 0, static_cast<int>(type->fields.size()));
    for (const Field& field : type->fields) {
        PushName(L, field);
        if (field.array) {
            lua_createtable(L, 0, 1);
            PushScalarDefault(L, field);
            lua_setfield(L, -2, "__array");
        } else if (field.kind == Kind::Struct) {
            lua_createtable(L, 0, 1);
            PushScalarDefault(L, field);
            lua_setfield(L, -2, "__type");
        } else {
            PushScalarDefault(L, field);
        }
        lua_rawset(L, -3);
    }
    return 1;
}

int SlotOf(lua_State* L, int index) {
    lua_Integer slot = luaL_optinteger(L, index, 0);
    if (slot < 0 || slot >= kSlots) {
        char text[64];
        std::snprintf(text, sizeof text, "Invalid global slot index %lld", static_cast<long long>(slot));
        luaL_error(L, "%s", text);
    }
    return static_cast<int>(slot);
}

int SaveProto(lua_State* L) {
    void* schema = lua_isuserdata(L, 1) ? lua_touserdata(L, 1) : nullptr;
    g_slots[SlotOf(L, 2)].store(schema);
    return 0;
}

int LoadProto(lua_State* L) {
    int slot = SlotOf(L, 1);
    void* schema = g_slots[slot].load();
    if (!schema) return luaL_error(L, "nil sproto at index %d", slot);
    lua_pushlightuserdata(L, schema);
    return 1;
}

const char* TypeName(const Field& field) {
    switch (field.kind) {
        case Kind::Integer: return field.Decimal() ? "decimal" : "integer";
        case Kind::Boolean: return "boolean";
        case Kind::String: return field.binary ? "binary" : "string";
        case Kind::Double: return "double";
        case Kind::Struct: return field.type->name.c_str();
    }
    return "";
}

int DumpProto(lua_State* L) {
    const Schema* schema = CheckSchema(L, 1, "Need a sproto_type object");
    std::printf("=== %zu types ===\n", schema->types.size());
    for (const Type& type : schema->types) {
        std::printf("%s\n", type.name.c_str());
        for (const Field& field : type.fields) {
            std::printf("\t%s (%d) %s%s", field.name.c_str(), field.tag, field.array ? "*" : "", TypeName(field));
            if (field.Decimal()) std::printf("(%lld)", static_cast<long long>(field.scale));
            if (field.key >= 0) std::printf(" key[%d]", field.key);
            if (field.map) std::printf(" value[%d]", field.valueField->tag);
            std::printf("\n");
        }
    }
    std::printf("=== %zu protocol ===\n", schema->protocols.size());
    for (const Protocol& protocol : schema->protocols) {
        std::printf("\t%s (%d) request:%s", protocol.name.c_str(), protocol.tag,
                    protocol.request ? protocol.request->name.c_str() : "(null)");
        if (protocol.response)
            std::printf(" response:%s", protocol.response->name.c_str());
        else if (protocol.confirm)
            std::printf(" response nil");
        std::printf("\n");
    }
    std::fflush(stdout);
    return 0;
}

// Adds a closure owning a fresh scratch buffer to the table at the top.
void AddBuffered(lua_State* L, const char* name, lua_CFunction f) {
    NewBuffer(L, kInitialBuffer);
    lua_pushcclosure(L, f, 1);
    lua_setfield(L, -2, name);
}

}  // namespace
}  // namespace brimble::script::sproto

extern "C" int luaopen_sproto_core(lua_State* L) {
    using namespace brimble::script::sproto;
    if (luaL_newmetatable(L, kBufferMeta)) {
        lua_pushcfunction(L, &BufferGc);
        lua_setfield(L, -2, "__gc");
    }
    lua_pop(L, 1);
    const luaL_Reg functions[] = {{"newproto", &NewProto},   {"deleteproto", &DeleteProto}, {"dumpproto", &DumpProto},
                                  {"querytype", &QueryType}, {"decode", &Decode},           {"protocol", &ProtocolOf},
                                  {"saveproto", &SaveProto}, {"loadproto", &LoadProto},     {"default", &Default},
                                  {nullptr, nullptr}};
    lua_createtable(L, 0, 12);
    for (const luaL_Reg* f = functions; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
    AddBuffered(L, "encode", &Encode);
    AddBuffered(L, "pack", &PackFn);
    AddBuffered(L, "unpack", &UnpackFn);
    return 1;
}
