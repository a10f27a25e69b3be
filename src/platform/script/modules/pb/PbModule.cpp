// The `pb` module: protocol-buffer messages as Lua tables, driven by schemas loaded at run time
// from serialized FileDescriptorSets (what protoc -o writes, or what a Lua .proto compiler
// encodes with the descriptor types loaded). docs/script-binding.md describes it for game
// teams; the rules below are the ones scripts written for this module depend on.
//
// Each Lua state has a current pb.State (its types, options, hooks and default tables);
// pb.state() swaps it. Encoding walks the table (or, with encode_order, the fields); decoding
// fills a table prepared by the default mode. Integers go through one conversion each way
// (numbers, numeric strings and "#"-strings in; numbers or "#"-strings out by the int64 mode).
#include "platform/script/modules/pb/PbModule.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/script/modules/pb/PbModuleSchema.h"

namespace brimble::script::detail {
int OpenPb(lua_State* L);
}

namespace brimble::script::detail::pb {
namespace {

// Message in both Encoder and Decoder counts the outermost message as depth 0 and raises when
// depth exceeds this, so depth 100 still passes and 101 does not. On encoding this also stops a
// table that contains itself, which would otherwise recurse until the C stack ran out.
constexpr int kMaxDepth = 100;

// Auto is settled per type by Effective: proto3 types behave as Use, others as None. Use copies
// default values into the new table, Metatable leaves them absent and lets lookups fall through to
// a shared table of defaults.
enum class DefaultMode : std::uint8_t { Auto, Use, Metatable, None };

// Belongs to one State and is changed in place by pb.option. A Ctx refers to it rather than
// copying it, so an option that a hook changes on the same state takes effect for the rest of the
// running call.
struct Options {
    bool enumAsValue = false;
    Int64Mode int64 = Int64Mode::Number;
    DefaultMode defaults = DefaultMode::Auto;
    bool decodeDefaultArray = false;
    bool decodeDefaultMessage = false;
    bool encodeDefaultValues = false;
    bool encodeOrder = false;
    // Registering a function with pb.hook or pb.encode_hook does not switch these on. Until the
    // matching option is enabled, the stored functions are kept but not called.
    bool hooks = false;
    bool encodeHooks = false;
    bool useGlobal = false;
    bool arrayMeta = false;  // the *array / *map metatables are on
    bool mapMeta = false;
};

// The process-wide "global" database: the last one that loaded successfully.
std::mutex g_globalLock;
// Shared by the Lua states of the process, hence the mutex. Readers take a copy of the pointer
// through Global(), so the database they got outlives a later replacement by another state.
std::shared_ptr<Database> g_global;

std::shared_ptr<Database> Global() {
    std::lock_guard<std::mutex> lock(g_globalLock);
    return g_global;
}

// Loading and clearing work on `own`, while lookups go through Db(). With useGlobal set and
// nothing published yet, Db() falls back to `own`, so a script gets a usable, possibly empty,
// database and not null.
struct State {
    std::shared_ptr<Database> own = std::make_shared<Database>();
    Options options;
    std::shared_ptr<Database> Db() const {
        if (options.useGlobal)
            if (auto g = Global()) return g;
        return own;
    }
};

// The userdata of a pb.State; its environment table holds the hooks, encode hooks and
// default tables, keyed by the type's address.
struct StateBox {
    // Null between the creation of the userdata and the end of NewState, and again after StateGc
    // has run.
    State* state;
};
// These numbers are the array positions that NewEnv fills, so a new slot needs its loop bound
// raised too. The defaults slot also holds the string keys "*map" and "*array", which cannot
// collide with types because those are keyed by light userdata.
enum EnvSlot { kHooks = 1, kEncodeHooks = 2, kDefaults = 3 };

// Its address is the key and its value is never read; the address is unique in the process, so no
// other registry user can clash with it.
int g_currentKey;  // registry key of the current state

void NewEnv(lua_State* L) {
    lua_createtable(L, 3, 2);
    for (int i = 1; i <= 3; ++i) {
        lua_newtable(L);
        lua_rawseti(L, -2, i);
    }
}

// The global database is withdrawn if this state is the one that owns it; one published by another
// state stays. A database that pb.clear() has since replaced in this state no longer matches `own`
// and stays published as well.
int StateGc(lua_State* L) {
    auto* box = static_cast<StateBox*>(luaL_checkudata(L, 1, kStateMeta));
    if (box->state) {
        {
            std::lock_guard<std::mutex> lock(g_globalLock);
            if (g_global == box->state->own) g_global.reset();
        }
        // Done after the lock is released, so destroying a large database does not hold up other
        // threads. Nulling the pointer afterwards makes a second run of this function do nothing.
        delete box->state;
        box->state = nullptr;
    }
    return 0;
}

int StateFn(lua_State* L);

void PushStateMeta(lua_State* L) {
    // luaL_newmetatable pushes the table either way but returns non-zero just for the call that
    // creates it, so the fields are set once per Lua state. With __index pointing at the table
    // itself, s:setdefault() reaches StateFn with s as argument 1.
    if (luaL_newmetatable(L, kStateMeta)) {
        lua_pushcfunction(L, &StateGc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, &StateFn);
        lua_setfield(L, -2, "setdefault");
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
    }
}

// Pushes a new state userdata.
StateBox* NewState(lua_State* L) {
    auto* box = static_cast<StateBox*>(lua_newuserdata(L, sizeof(StateBox)));
    // The Lua calls below can raise an error or run the collector. With the pointer nulled before
    // __gc is attached, StateGc finds either null or a complete State, and because State is
    // allocated last, an error before that leaks nothing.
    box->state = nullptr;
    PushStateMeta(L);
    lua_setmetatable(L, -2);
    NewEnv(L);
    // The environment table hangs on the userdata and so lives and dies with it; hooks stored
    // there need no registry references to release.
    lua_setfenv(L, -2);
    box->state = new State();
    return box;
}

// Pushes the current state userdata, creating one if there is none.
StateBox* PushCurrent(lua_State* L) {
    lua_pushlightuserdata(L, &g_currentKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // The userdata stays on the stack on both paths. Callers rely on that: it keeps the state from
    // being collected while they use the returned pointer.
    if (lua_isuserdata(L, -1)) return static_cast<StateBox*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    StateBox* box = NewState(L);
    lua_pushlightuserdata(L, &g_currentKey);
    // Copies the new userdata from below the key, so that lua_rawset consumes the copy and the
    // original remains on top for the caller.
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return box;
}

// What one call works with: the state (kept on the stack so a script callback that swaps
// states cannot free it), its environment table and its database.
struct Ctx {
    // `st` and `db` can differ: with use of the global database on, `db` is the global one while
    // `st->own` is still what pb.load and pb.clear change. Holding `db` as a shared_ptr keeps its
    // types alive for the call even if a hook replaces the database.
    lua_State* L;
    State* st;
    Options& opt;
    int env;
    std::shared_ptr<Database> db;
    int nargs;  // the call's arguments, below what OpenCtx pushed
    // Has and HasValue tell a missing argument from an explicit nil. pb.defaults(name) reads the
    // table, while pb.defaults(name, nil) removes it, though Lua reports nil-like values for both.
    bool Has(int i) const { return i <= nargs; }
    bool HasValue(int i) const { return i <= nargs && !lua_isnil(L, i); }
};

Ctx OpenCtx(lua_State* L) {
    // Must be read before anything is pushed. Afterwards the state userdata is at nargs + 1 and
    // its environment at nargs + 2; Clear reaches the userdata as env - 1, and UseGlobal and
    // CurrentInt64Mode pop exactly these two.
    int nargs = lua_gettop(L);
    StateBox* box = PushCurrent(L);
    lua_getfenv(L, -1);
    int env = lua_gettop(L);
    return Ctx{L, box->state, box->state->options, env, box->state->Db(), nargs};
}

// Pushes env[slot][type] (nil if none).
void PushSlot(const Ctx& c, int slot, const Type* t) {
    // The slot table is pushed, queried and then removed from below the result, so the net effect
    // is one value. Raw access keeps metamethods out of it.
    lua_rawgeti(c.L, c.env, slot);
    lua_pushlightuserdata(c.L, const_cast<Type*>(t));
    lua_rawget(c.L, -2);
    lua_remove(c.L, -2);
}

// Stores a copy of the value and leaves the stack as it was. A nil value deletes the entry, which
// is how hooks and cached defaults are removed.
void SetSlot(const Ctx& c, int slot, const void* key, int valueIndex) {
    // Has to come first: the pushes below would make a relative index such as -1 refer to
    // something else.
    valueIndex = AbsIndex(c.L, valueIndex);
    lua_rawgeti(c.L, c.env, slot);
    lua_pushlightuserdata(c.L, const_cast<void*>(key));
    lua_pushvalue(c.L, valueIndex);
    lua_rawset(c.L, -3);
    lua_pop(c.L, 1);
}

// Types are looked up by their full name with a leading dot: "game.Item" becomes ".game.Item",
// while ".game.Item" and the empty name are returned unchanged.
std::string NormalName(std::string_view name) {
    if (name.empty() || name.front() == '.') return std::string(name);
    std::string full;
    full.reserve(name.size() + 1);
    full += '.';
    full += name;
    return full;
}

const Type* FindType(const Ctx& c, std::string_view name) { return c.db->Find(NormalName(name)); }

// The type named by argument `arg`; raises "type 'X' does not exists".
const Type* CheckType(const Ctx& c, int arg) {
    std::string_view name = CheckData(c.L, arg);
    const Type* t = FindType(c, name);
    if (!t) RaiseArg(arg, "type '" + std::string(name) + "' does not exists");
    return t;
}

std::string TypeName(lua_State* L, int index) { return luaL_typename(L, index); }

// ---- values ----------------------------------------------------------------------------

std::uint64_t FieldInt(lua_State* L, int index, const Field& f) {
    std::uint64_t v = 0;
    // The two failures are reported differently: a numeric value that does not fit gets the range
    // message, and one that is no integer text or number gets the type message with the field's
    // name. Both raise, so no value is returned for them.
    switch (ToInt64(L, index, v)) {
        case IntParse::Ok: return v;
        case IntParse::OutOfRange: Raise("number has no integer representation");
        default: RaiseArg(2, "number/'#number' expected for field '" + f.name + "', got " + TypeName(L, index));
    }
}

double FieldReal(lua_State* L, int index, const Field& f) {
    // lua_isnumber also accepts strings that Lua can convert, so "1.5" is encoded as 1.5 in a
    // float or double field.
    if (!lua_isnumber(L, index))
        RaiseArg(2, "number/'#number' expected for field '" + f.name + "', got " + TypeName(L, index));
    return lua_tonumber(L, index);
}

std::string_view FieldText(lua_State* L, int index, const Field& f) {
    bool ok = false;
    // A number is turned away before TryData sees it, leaving `ok` false. So 12 given to a string
    // field is an error and is not silently written as "12".
    std::string_view s = lua_type(L, index) == LUA_TNUMBER ? std::string_view() : TryData(L, index, &ok);
    if (!ok) RaiseArg(2, "string expected for field '" + f.name + "', got " + TypeName(L, index));
    return s;
}

// Maps small negative numbers to small unsigned ones: 0, -1, 1, -2 become 0, 1, 2, 3. For -1 the
// shifted value is all ones but the last bit, the sign mask is all ones, and their XOR is 1.
std::uint64_t ZigZag(std::int64_t v) { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }
// The term ~(v & 1) + 1 is all ones for an odd v and 0 for an even one. So 3 gives 1 XOR all ones,
// which is -2, and 4 gives 2.
std::int64_t UnZigZag(std::uint64_t v) { return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1)); }
// memcpy reads the representation without breaking the aliasing rules, which a pointer cast would
// do.
std::uint32_t FloatBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
std::uint64_t DoubleBits(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// Writes a scalar value (no tag) of numeric type `typeId` from the Lua value at `index`;
// returns whether the value is "zero".
bool WriteScalar(lua_State* L, Bytes& out, int typeId, int index, const Field& f) {
    // The result matters to Single, which takes the bytes back when the value is zero and zeros
    // are to be skipped. The bytes are written in either case.
    switch (typeId) {
        case kBool: {
            // Lua truth decides here: nil and false are false, while 0 and the empty string count
            // as true.
            bool b = lua_toboolean(L, index) != 0;
            out.Varint(b ? 1 : 0);
            return !b;
        }
        case kDouble: {
            // Zero is judged on the bits and not with ==, so -0.0, whose sign bit is set, counts
            // as non-zero and is still written under proto3.
            std::uint64_t u = DoubleBits(FieldReal(L, index, f));
            out.Fixed64(u);
            return u == 0;
        }
        case kFloat: {
            // The value is narrowed before the test, so a double too small for a float, such as
            // 1e-50, becomes 0.0f and is treated as zero.
            std::uint32_t u = FloatBits(static_cast<float>(FieldReal(L, index, f)));
            out.Fixed32(u);
            return u == 0;
        }
        default: break;
    }
    std::uint64_t v = FieldInt(L, index, f);
    switch (typeId) {
        case kInt64:
        case kUInt64: out.Varint(v); return v == 0;
        case kInt32: {
            // Keeps the low 32 bits and widens them again with their sign, as the wire format asks
            // for negative int32 values: -1 is written as a ten-byte varint. An input of
            // 4294967295 has the same low bits and is also written as -1.
            auto s = static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
            out.Varint(static_cast<std::uint64_t>(s));
            return s == 0;
        }
        case kUInt32: {
            // Keeps the low 32 bits without sign, so -1 is written as 4294967295 in five bytes.
            auto u = static_cast<std::uint32_t>(v);
            out.Varint(u);
            return u == 0;
        }
        case kSInt32: {
            // The zigzag step is done in 32 bits and the result kept unsigned: -1 gives 0xFFFFFFFE
            // XOR 0xFFFFFFFF, which is 1. Widening a signed result instead would add high bits to
            // values with the top bit set.
            auto s = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
            out.Varint(
                static_cast<std::uint32_t>((static_cast<std::uint32_t>(s) << 1) ^ static_cast<std::uint32_t>(s >> 31)));
            return s == 0;
        }
        case kSInt64: out.Varint(ZigZag(static_cast<std::int64_t>(v))); return v == 0;
        case kFixed32:
        case kSFixed32: out.Fixed32(static_cast<std::uint32_t>(v)); return static_cast<std::uint32_t>(v) == 0;
        case kFixed64:
        case kSFixed64: out.Fixed64(v); return v == 0;
        default: return v == 0;
    }
}

// The field number sits above the three wire-type bits: field 5 with wire type 2 gives 5 * 8 + 2 =
// 42. The step through uint32 keeps a negative number from spreading its sign over the upper half.
std::uint64_t Tag(std::int32_t number, int wire) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) << 3) | static_cast<unsigned>(wire);
}

// ---- encoding --------------------------------------------------------------------------

class Encoder {
public:
    // Message hands fields to Value, which picks MapField, Packed or Single; Single calls Message
    // again for nested messages. They append to the same buffer, and lengths are put in once a
    // body is complete. The context and the buffer are held by reference and must outlive the
    // encoder.
    Encoder(Ctx& c, Bytes& out) : L(c.L), m_c(c), m_out(out) {}

    // Calls the encode hook of `t` on the value at `index`; returns the index of the value to
    // encode (the hook's result on top of the stack, or `index`).
    int Hook(const Type* t, int index) {
        // On the paths without a hook result the stack is left as found. With one, a single extra
        // value stays on top, which the caller has to drop later; Single and Packed do so with
        // lua_settop.
        if (!m_c.opt.encodeHooks) return index;
        PushSlot(m_c, kEncodeHooks, t);
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            return index;
        }
        lua_pushvalue(L, index);
        lua_call(L, 1, 1);
        // A hook that returns nothing or nil keeps the original value, so it can simply change the
        // table in place.
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            return index;
        }
        return lua_gettop(L);
    }

    // Encodes the table at `index` as a message of type `t`.
    void Message(const Type* t, int index, int depth) {
        if (depth > kMaxDepth) Raise("message '" + t->name.substr(1) + "' nested too deep (is a table inside itself?)");
        // Each nesting level keeps keys, values and hook results on the Lua stack, and the default
        // C allowance would not last through deep messages.
        lua_checkstack(L, 10);
        int top = lua_gettop(L);
        if (m_c.opt.encodeOrder) {
            const auto& fields = t->Sorted();
            // The size is read afresh on each turn because Value can run an encode hook, and a
            // script hook may call pb.clear on this very type.
            for (size_t i = 0; i < t->Sorted().size(); ++i) {
                const Field* f = fields[i];
                // lua_getfield honours __index while lua_next below sees just the entries stored
                // in the table itself. With encode_order, values supplied by a metatable, such as
                // the shared defaults, are therefore encoded too. `index` has to be absolute,
                // since values are pushed above it.
                lua_getfield(L, index, f->name.c_str());
                if (!lua_isnil(L, -1)) Value(t, *f, lua_gettop(L), depth);
                lua_settop(L, top);
            }
            return;
        }
        lua_pushnil(L);
        while (lua_next(L, index)) {
            // The key's type is tested before lua_tolstring, which would turn a numeric key into a
            // string in place and confuse the next lua_next. Non-string keys and names the type
            // does not have are passed over without an error.
            if (lua_type(L, -2) == LUA_TSTRING) {
                size_t n = 0;
                const char* key = lua_tolstring(L, -2, &n);
                if (const Field* f = t->ByName(std::string_view(key, n))) Value(t, *f, top + 2, depth);
            }
            // Drops the value and whatever was pushed above it, but keeps the key, from which
            // lua_next continues.
            lua_settop(L, top + 1);
        }
    }

    // Encodes one field's Lua value (at `index`) of message type `owner`.
    void Value(const Type* owner, const Field& f, int index, int depth) {
        // Tested ahead of `repeated`, because descriptors declare a map field as a repeated
        // message of entries; taken as a list, its string keys would be missed.
        if (f.typeId == kMessage && f.type && f.type->kind == Type::Map) {
            if (!lua_istable(L, index)) NotTable(f, index);
            MapField(f, index, depth);
        } else if (f.repeated) {
            if (!lua_istable(L, index)) NotTable(f, index);
            if (f.packed)
                Packed(owner, f, index);
            else
                for (int i = 1;; ++i) {
                    // The list ends at its first nil, so {1, nil, 3} writes just the 1. Zero
                    // elements are not skipped, since leaving one out would shorten the list on
                    // the reader's side.
                    lua_rawgeti(L, index, i);
                    if (lua_isnil(L, -1)) {
                        lua_pop(L, 1);
                        break;
                    }
                    Single(f, lua_gettop(L), false, depth);
                    lua_pop(L, 1);
                }
        } else {
            // Zero scalars of proto3 messages are left out; messages are always written.
            bool skipZero = owner->proto3 && f.oneof == 0 && !m_c.opt.encodeDefaultValues && f.typeId != kMessage;
            // Members of a oneof are written even when zero: their presence on the wire is what
            // tells the reader which member is set.
            Single(f, index, skipZero, depth);
        }
    }

    // Writes tag and value of one (non-map) value; skipped when zero if asked.
    void Single(const Field& f, int index, bool skipZero, int depth) {
        int top = lua_gettop(L);
        // Whether a value is zero is known after it has been converted, so tag and value are
        // written first and cut off again if unwanted. An int32 field 1 holding 0 writes the bytes
        // 08 00, then the buffer shrinks back to this mark.
        size_t mark = m_out.Size();
        bool zero = false;
        switch (f.typeId) {
            case kMessage: {
                // Returns before anything is pushed or written, so a field whose type was cleared
                // vanishes from the output without an error.
                if (!f.type || f.type->dead) return;
                index = Hook(f.type, index);
                if (!lua_istable(L, index)) NotTable(f, index);
                m_out.Varint(Tag(f.number, 2));
                // The length precedes the body on the wire but is known after the body is written,
                // so the start is remembered for PrefixLength. An unchanged size means an empty
                // message, which counts as zero; MapField makes use of that for values.
                size_t at = m_out.Size();
                Message(f.type, index, depth + 1);
                zero = m_out.Size() == at;
                m_out.PrefixLength(at);
                break;
            }
            case kString:
            case kBytes: {
                std::string_view s = FieldText(L, index, f);
                m_out.Varint(Tag(f.number, 2));
                m_out.LengthPrefixed(s);
                zero = s.empty();
                break;
            }
            case kEnum:
                m_out.Varint(Tag(f.number, 0));
                // EnumValue writes the varint itself, which is why the tag has to go out before it
                // is called.
                zero = EnumValue(f, index) == 0;
                break;
            case kGroup: Raise("unknown type group");
            case kNone: Raise("unknown type <unknown>");
            default: m_out.Varint(Tag(f.number, WireOf(f.typeId))); zero = WriteScalar(L, m_out, f.typeId, index, f);
        }
        if (skipZero && zero) m_out.data.resize(mark);
        // Removes what an encode hook may have left, so callers can rely on their own stack
        // positions.
        lua_settop(L, top);
    }

    // Writes the varint of an enum value; returns the value.
    std::uint64_t EnumValue(const Field& f, int index) {
        // The hook may answer with a number or a name, so the type is examined after it has run.
        // Its result stays on the stack for the caller to drop.
        if (f.type) index = Hook(f.type, index);
        std::uint64_t v = 0;
        int type = lua_type(L, index);
        if (type == LUA_TNUMBER) {
            v = FieldIntAtEnum(f, index);
        } else if (type == LUA_TSTRING) {
            size_t n = 0;
            const char* s = lua_tolstring(L, index, &n);
            const Field* value = f.type ? f.type->ByName(std::string_view(s, n)) : nullptr;
            // A name of the enum wins over reading the text as a number. Text that is no name is
            // tried as an integer, so "12" works as a value; if that fails too, the field is
            // reported. Numbers are accepted even when the enum does not list them.
            if (value && f.type->kind == Type::Enum) {
                v = static_cast<std::uint64_t>(static_cast<std::int64_t>(value->number));
            } else {
                IntParse r = ToInt64(L, index, v);
                if (r == IntParse::OutOfRange) Raise("number has no integer representation");
                if (r != IntParse::Ok)
                    RaiseArg(2, "can not encode unknown enum '" + std::string(s, n) + "' at field '" + f.name + "'");
            }
        } else {
            RaiseArg(2, "number/string expected at enum field '" + f.name + "', got " + TypeName(L, index));
        }
        // Enum values travel as int32 widened with sign: -1 becomes a ten-byte varint, and
        // 4294967295 is written the same way as -1.
        v = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))));
        m_out.Varint(v);
        return v;
    }

    std::uint64_t FieldIntAtEnum(const Field& f, int index) { return FieldInt(L, index, f); }

    // Elements are written one after another without tags of their own, under a single tag and
    // length. With field number 4, {1, 300} gives 22, then length 03, then 01 AC 02. As with
    // unpacked lists, the first nil ends the run.
    void Packed(const Type* owner, const Field& f, int index) {
        size_t mark = m_out.Size();
        m_out.Varint(Tag(f.number, 2));
        size_t at = m_out.Size();
        int count = 0;
        for (int i = 1;; ++i) {
            lua_rawgeti(L, index, i);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            int top = lua_gettop(L);
            if (f.typeId == kEnum)
                EnumValue(f, top);
            else if (IsPackable(f.typeId))
                WriteScalar(L, m_out, f.typeId, top, f);
            else if (f.typeId == kGroup)
                Raise("unknown type group");
            else
                Raise("unknown type <unknown>");
            // One step below `top` removes the element itself together with a hook result that
            // EnumValue may have left.
            lua_settop(L, top - 1);
            ++count;
        }
        // An empty proto3 list takes its tag back and leaves no trace. Otherwise the tag stays and
        // is followed by a length of zero.
        if (count == 0 && owner->proto3 && !m_c.opt.encodeDefaultValues) {
            m_out.data.resize(mark);
            return;
        }
        m_out.PrefixLength(at);
    }

    void MapField(const Field& f, int index, int depth) {
        // Fields 1 and 2 of the entry type are the key and the value. Either can be null after
        // pb.clear has removed it, and that part is then left out of the entries.
        const Field* key = f.type->ByNumber(1);
        const Field* value = f.type->ByNumber(2);
        int top = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, index)) {
            // Each pair becomes a small message of its own. Zero keys and empty values are skipped
            // in it, and MapEntry fills them in again: {[0] = "x"} sends an entry with just the
            // value, 12 01 78. The pairs come in lua_next order, so equal maps need not give equal
            // bytes.
            m_out.Varint(Tag(f.number, 2));
            size_t at = m_out.Size();
            if (key) Single(*key, top + 1, true, depth);
            if (value) Single(*value, top + 2, true, depth + 1);
            m_out.PrefixLength(at);
            lua_settop(L, top + 1);
        }
    }

    [[noreturn]] void NotTable(const Field& f, int index) {
        RaiseArg(2, "table expected at field '" + f.name + "', got " + TypeName(L, index));
    }

private:
    lua_State* L;
    Ctx& m_c;
    Bytes& m_out;
};

// ---- decoding --------------------------------------------------------------------------

const char* WireName(int wire) {
    // The position in the list is the wire-type number. Three bits can also hold 6 and 7, which
    // get the fallback name.
    static const char* const names[] = {"varint", "64bit", "bytes", "gstart", "gend", "32bit"};
    return wire >= 0 && wire < 6 ? names[wire] : "<unknown>";
}

DefaultMode Effective(const Options& o, const Type* t) {
    if (o.defaults == DefaultMode::Auto) return t->proto3 ? DefaultMode::Use : DefaultMode::None;
    return o.defaults;
}

// A bytes field's default text is C-escaped (`\001`, `\xff`, `\n`, ...); this gives the bytes.
std::string UnescapeBytes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto octal = [](char ch) { return ch >= '0' && ch <= '7'; };
    auto hex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
    // Expects a character that `hex` accepted. Setting bit 0x20 makes letters lower case, so both
    // 'f' and 'F' give 15.
    auto digit = [](char ch) { return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is copied as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char e = text[++i];
        if (octal(e)) {
            int v = 0;
            // Takes at most three octal digits: in \1012 the digits 101 give 65, the letter A, and
            // the 2 remains as text. The loop stops one past the last digit, so the step back
            // below is needed before the outer loop advances again.
            for (int n = 0; n < 3 && i < text.size() && octal(text[i]); ++n, ++i) v = v * 8 + (text[i] - '0');
            --i;
            // Three digits can reach 511, which does not fit a byte; the mask keeps the low eight
            // bits, so \777 gives 255.
            out += static_cast<char>(v & 0xFF);
        } else if ((e == 'x' || e == 'X') && i + 1 < text.size() && hex(text[i + 1])) {
            int v = 0;
            // Takes at most two hex digits and ends on the last one, so unlike the octal case
            // there is no step back. An x with no hex digit after it goes to the switch below and
            // yields the letter itself.
            for (int n = 0; n < 2 && i + 1 < text.size() && hex(text[i + 1]); ++n) v = v * 16 + digit(text[++i]);
            out += static_cast<char>(v);
        } else {
            switch (e) {
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                default: out += e; break;  // \\ \' \" \? and anything unknown: the character itself
            }
        }
    }
    return out;
}

// Pushes the default of field `f` (proto3 zero values when `proto3`); false if it has none.
bool PushDefault(const Ctx& c, const Field& f, bool proto3) {
    // A declared default is tried first and the proto3 zero values after it. On false nothing has
    // been pushed, so callers who pushed the field name beforehand have just that to pop. A
    // declared default that cannot be read returns false and does not fall back to zero.
    lua_State* L = c.L;
    if (f.defaultValue) {
        const std::string& text = *f.defaultValue;
        switch (f.typeId) {
            case kEnum: {
                // The default of an enum field is the name of one of its values. If the type has
                // no such name, for instance after it was cleared, there is no default.
                const Field* v = f.type ? f.type->ByName(text) : nullptr;
                if (!v) return false;
                if (c.opt.enumAsValue)
                    PushInt64(L, static_cast<std::uint64_t>(static_cast<std::int64_t>(v->number)), true, c.opt.int64);
                else
                    lua_pushlstring(L, v->name.data(), v->name.size());
                return true;
            }
            case kString: lua_pushlstring(L, text.data(), text.size()); return true;
            case kBytes: {
                if (text.find('\\') == std::string::npos) {
                    lua_pushlstring(L, text.data(), text.size());
                } else {
                    std::string bytes = UnescapeBytes(text);
                    lua_pushlstring(L, bytes.data(), bytes.size());
                }
                return true;
            }
            case kBool:
                if (text == "true")
                    lua_pushboolean(L, 1);
                else if (text == "false")
                    lua_pushboolean(L, 0);
                else
                    return false;
                return true;
            case kFloat:
            case kDouble: {
                char* end = nullptr;
                // strtod reports through `end` how far it got; no progress means the text holds no
                // number.
                double d = std::strtod(text.c_str(), &end);
                if (end == text.c_str()) return false;
                lua_pushnumber(L, d);
                return true;
            }
            case kUInt32:
            case kUInt64:
            case kFixed32:
            case kFixed64:
            case kInt32:
            case kInt64:
            case kSInt32:
            case kSInt64:
            case kSFixed32:
            case kSFixed64: {
                bool isUnsigned = f.typeId == kUInt32 || f.typeId == kUInt64 || f.typeId == kFixed32 || f.typeId == kFixed64;
                // Unsigned defaults use the whole 64-bit range (a signed parse would cap
                // 18446744073709551615 at 2^63-1); each parse saturates at its own limits.
                std::size_t lead = text.find_first_not_of(" \t\n\r\f\v");
                // The sign is looked for after the same leading blanks that strtoull skips. A
                // negative text goes through the signed parse even for an unsigned type: "-1"
                // becomes -1 and is then passed on as 18446744073709551615.
                bool negative = lead != std::string::npos && text[lead] == '-';
                std::uint64_t v = isUnsigned && !negative
                                      ? static_cast<std::uint64_t>(std::strtoull(text.c_str(), nullptr, 10))
                                      : static_cast<std::uint64_t>(std::strtoll(text.c_str(), nullptr, 10));
                PushInt64(L, v, isUnsigned, c.opt.int64);
                return true;
            }
            default: return false;
        }
    }
    if (!proto3) return false;
    switch (f.typeId) {
        case kEnum: {
            // The zero value of an enum is the name of its value 0. The plain number 0 stands in
            // when names are switched off or the type has no such value.
            const Field* v = f.type ? f.type->ByNumber(0) : nullptr;
            if (v && !c.opt.enumAsValue && f.type->kind == Type::Enum)
                lua_pushlstring(L, v->name.data(), v->name.size());
            else
                lua_pushinteger(L, 0);
            return true;
        }
        case kString:
        case kBytes: lua_pushliteral(L, ""); return true;
        case kBool: lua_pushboolean(L, 0); return true;
        // Messages have no scalar default; callers that want an empty one build it with
        // NewMessage.
        case kMessage:
        case kGroup:
        case kNone: return false;
        default: lua_pushinteger(L, 0); return true;
    }
}

void PushDefaultsTable(const Ctx& c, const Type* t);

// Sets the *array / *map metatable on the new table on top, when on.
void MarkArray(const Ctx& c, bool isMap) {
    if (isMap ? !c.opt.mapMeta : !c.opt.arrayMeta) return;
    if (lua_getmetatable(c.L, -1)) {
        lua_pop(c.L, 1);
        return;
    }
    // The metatable is whatever pb.defaults stored under "*map" or "*array". If there is none, the
    // nil is popped, and the new table is on top again in both cases.
    lua_rawgeti(c.L, c.env, kDefaults);
    lua_getfield(c.L, -1, isMap ? "*map" : "*array");
    lua_remove(c.L, -2);
    if (lua_istable(c.L, -1))
        lua_setmetatable(c.L, -2);
    else
        lua_pop(c.L, 1);
}

bool IsMapField(const Field& f) { return f.typeId == kMessage && f.type && f.type->kind == Type::Map; }

// Pushes msg[name] for a repeated field, creating the table if absent.
void FetchArray(const Ctx& c, int msg, const Field& f) {
    lua_State* L = c.L;
    // The lookup is raw so that a metatable cannot supply the list: elements would otherwise be
    // appended to a table shared between messages. An existing table is reused, which lets a
    // repeated field arrive in several pieces; a value of another kind is replaced by a new table.
    lua_pushlstring(L, f.name.data(), f.name.size());
    lua_rawget(L, msg);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    MarkArray(c, IsMapField(f));
    lua_pushlstring(L, f.name.data(), f.name.size());
    lua_pushvalue(L, -2);
    lua_rawset(L, msg);
}

// Pushes a new table for a message of type `t`, prepared by the default mode. `path` guards
// message defaults against types that contain themselves.
void NewMessage(const Ctx& c, const Type* t, std::vector<const Type*>* path = nullptr) {
    lua_State* L = c.L;
    // The function calls itself for message defaults while its own table and field name are still
    // on the stack, so room is reserved at each level.
    lua_checkstack(L, 8);
    // Sized for every field up front: filling it then never rehashes.
    lua_createtable(L, 0, static_cast<int>(t->Sorted().size() < 64 ? t->Sorted().size() : 64));
    int msg = lua_gettop(L);
    DefaultMode mode = Effective(c.opt, t);
    bool scalars = mode == DefaultMode::Use;
    // Empty lists are created for proto3 types unless defaults are off, and for other types just
    // when decode_default_array is on. That holds in Metatable mode too, since the shared defaults
    // table leaves out repeated fields.
    bool arrays = (mode != DefaultMode::None || c.opt.decodeDefaultArray) && (t->proto3 || c.opt.decodeDefaultArray);
    bool messages = c.opt.decodeDefaultMessage;
    if (!scalars && !arrays && !messages) {
        if (mode == DefaultMode::Metatable) {
            PushDefaultsTable(c, t);
            lua_setmetatable(L, msg);
        }
        return;
    }
    std::vector<const Type*> localPath;
    // The outermost call supplies the path and nested calls extend it. For a type Node with a
    // field of type Node, the path already holds Node, so the inner field stays absent and the
    // recursion ends.
    if (!path) path = &localPath;
    path->push_back(t);
    const auto& fields = t->Sorted();
    for (size_t i = 0; i < t->Sorted().size(); ++i) {
        const Field& f = *fields[i];
        if (f.repeated) {
            if (arrays) {
                FetchArray(c, msg, f);
                lua_pop(L, 1);
            }
        } else if (f.typeId == kMessage) {
            if (messages && f.oneof == 0 && f.type && !f.type->dead &&
                std::find(path->begin(), path->end(), f.type) == path->end()) {
                lua_pushlstring(L, f.name.data(), f.name.size());
                NewMessage(c, f.type, path);
                lua_rawset(L, msg);
            }
        } else if (scalars && f.oneof == 0) {
            lua_pushlstring(L, f.name.data(), f.name.size());
            if (PushDefault(c, f, t->proto3))
                lua_rawset(L, msg);
            else
                lua_pop(L, 1);
        }
    }
    path->pop_back();
    // Attached after the fields are filled, for the case where lists or nested messages were
    // created alongside Metatable mode.
    if (mode == DefaultMode::Metatable) {
        PushDefaultsTable(c, t);
        lua_setmetatable(L, msg);
    }
}

void PushDefaultsTable(const Ctx& c, const Type* t) {
    lua_State* L = c.L;
    // Built on first use and then shared by the messages of this type. It is not rebuilt when
    // options change later; pb.clear on the type or pb.defaults with nil drops it, and the next
    // use makes a new one.
    PushSlot(c, kDefaults, t);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    int d = lua_gettop(L);
    const auto& fields = t->Sorted();
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& f = *fields[i];
        // Lists and messages are left out because they are mutable: a script that adds to one
        // through the metatable would change it for the other messages of the type.
        if (f.repeated || f.typeId == kMessage || f.oneof != 0) continue;
        lua_pushlstring(L, f.name.data(), f.name.size());
        if (PushDefault(c, f, t->proto3))
            lua_rawset(L, d);
        else
            lua_pop(L, 1);
    }
    lua_pushvalue(L, d);
    // The table serves as its own __index, so it can be set directly as a metatable, and reads of
    // absent fields find the defaults in it.
    lua_setfield(L, d, "__index");
    SetSlot(c, kDefaults, t, d);
}

class Decoder {
public:
    // Message reads tags and stores what PushValue gives it; PushValue calls Message again for
    // nested messages, and MapEntry and Append deal with maps and lists. A nested message gets its
    // own Reader limited to its bytes, so it cannot read into what follows it.
    explicit Decoder(Ctx& c) : L(c.L), m_c(c) {}

    // Decodes the bytes of `r` into the table at `msg` (type `t`), then runs its hook; leaves
    // on top the value to store (the table or the hook's result).
    void Message(const Type* t, int msg, Reader r, int depth, bool hook = true) {
        if (depth > kMaxDepth)
            Raise("message '" + t->name.substr(1) + "' nested too deep at offset " + std::to_string(r.Offset()));
        lua_checkstack(L, 10);
        int top = lua_gettop(L);
        for (;;) {
            std::uint64_t tag = 0;
            // Running out of bytes here is the normal end of a message, since a message carries no
            // end mark; its length comes from the outside.
            if (!r.Varint(tag)) break;
            auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(tag >> 3));
            int wire = static_cast<int>(tag & 7);
            const Field* f = t->ByNumber(number);
            if (!f) {
                // Fields the schema does not know are skipped by wire type, so data from a newer
                // schema can still be read. If that fails, the reader goes back to just after the
                // tag and reading resumes from there.
                Reader save = r;
                if (!SkipValue(r, wire, static_cast<std::uint32_t>(number))) r = save;
                continue;
            }
            if (IsMapField(*f)) {
                if (wire != 2) Mismatch(*f, r, wire);
                FetchArray(m_c, msg, *f);
                // LengthDelimited moves `r` past the whole entry, so the outer loop goes on
                // correctly whatever MapEntry consumes of its part.
                MapEntry(*f, lua_gettop(L), LengthDelimited(r), depth);
            } else if (f->repeated) {
                FetchArray(m_c, msg, *f);
                int array = lua_gettop(L);
                // Packed data is accepted for a packable field whatever its declaration says, and
                // single elements are accepted for a packed one, as the wire format asks. Strings
                // and messages also use wire type 2 and take the other branch.
                if (wire == 2 && IsPackable(f->typeId)) {
                    Reader run = LengthDelimited(r);
                    while (run.p < run.end) Append(array, *f, run, depth);
                } else {
                    if (wire != WireOf(f->typeId) || f->typeId == kGroup) Mismatch(*f, r, wire);
                    Append(array, *f, r, depth);
                }
            } else {
                if (wire != WireOf(f->typeId) || f->typeId == kGroup) Mismatch(*f, r, wire);
                // `oneof` counts from 1, with 0 meaning none. The name of the member is stored
                // under the name of the oneof, as in msg.result = "error", so a script can see
                // which one arrived last.
                if (f->oneof > 0 && static_cast<size_t>(f->oneof) <= t->oneofs.size()) {
                    const std::string& oneof = t->oneofs[static_cast<size_t>(f->oneof - 1)];
                    lua_pushlstring(L, oneof.data(), oneof.size());
                    lua_pushlstring(L, f->name.data(), f->name.size());
                    lua_rawset(L, msg);
                }
                if (PushValue(*f, r, depth)) {
                    lua_pushlstring(L, f->name.data(), f->name.size());
                    // lua_rawset wants the key below the value, and the value was pushed first, so
                    // the name is slipped in under it. When PushValue yields nothing, the table is
                    // left untouched.
                    lua_insert(L, -2);
                    lua_rawset(L, msg);
                }
            }
            lua_settop(L, top);
        }
        // A copy of the table goes on top as the result and the original stays at `msg`, which
        // lets PushValue remove the original and keep what the hook returned.
        lua_pushvalue(L, msg);
        if (hook && t->kind == Type::Message) Hook(t);
    }

    // Runs the decode hook of `t` on the value on top, replacing it by a non-nil result.
    void Hook(const Type* t) {
        if (!m_c.opt.hooks) return;
        PushSlot(m_c, kHooks, t);
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            return;
        }
        // The hook gets a copy, so the value is still there when it returns nil. A different
        // result replaces it, and in either case one value remains on top.
        lua_pushvalue(L, -2);
        lua_call(L, 1, 1);
        if (lua_isnil(L, -1))
            lua_pop(L, 1);
        else
            lua_remove(L, -2);
    }

    // Pushes the decoded value of field `f` (wire type already checked); false (nothing
    // pushed) when it has no value (a field of a cleared type).
    bool PushValue(const Field& f, Reader& r, int depth) {
        // Taken before the read, so that an error names the place where the value starts.
        size_t at = r.Offset();
        switch (f.typeId) {
            case kDouble: {
                auto u = Fixed64(r, at);
                double d;
                std::memcpy(&d, &u, 8);
                lua_pushnumber(L, d);
                return true;
            }
            case kFloat: {
                auto u = Fixed32(r, at);
                float x;
                std::memcpy(&x, &u, 4);
                lua_pushnumber(L, x);
                return true;
            }
            case kFixed64: PushInt64(L, Fixed64(r, at), true, m_c.opt.int64); return true;
            case kSFixed64: PushInt64(L, Fixed64(r, at), false, m_c.opt.int64); return true;
            case kFixed32: PushInt64(L, Fixed32(r, at), true, m_c.opt.int64); return true;
            case kSFixed32:
                // The sign is spread from 32 to 64 bits, so that 0xFFFFFFFF comes out as -1 and
                // not as 4294967295.
                PushInt64(L,
                          static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(Fixed32(r, at)))),
                          false, m_c.opt.int64);
                return true;
            case kString:
            case kBytes: {
                Reader s = LengthDelimited(r);
                lua_pushlstring(L, s.p, s.Left());
                return true;
            }
            case kMessage: {
                Reader s = LengthDelimited(r);
                // Tested after the bytes have been consumed: the field is dropped, but the reader
                // stands correctly at the next tag.
                if (!f.type || f.type->dead) return false;
                NewMessage(m_c, f.type);
                int msg = lua_gettop(L);
                // Message leaves its result above the prepared table; the removal below then keeps
                // just the result, which is the same table unless a hook replaced it.
                Message(f.type, msg, s, depth + 1);
                lua_remove(L, msg);
                return true;
            }
            case kBool: lua_pushboolean(L, Varint(r, at) != 0); return true;
            case kEnum: {
                auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(Varint(r, at)));
                // A number the enum does not list is handed over as a number, so it is not lost
                // and can be encoded again.
                const Field* v = f.type && f.type->kind == Type::Enum ? f.type->ByNumber(n) : nullptr;
                if (v && !m_c.opt.enumAsValue)
                    lua_pushlstring(L, v->name.data(), v->name.size());
                else
                    PushInt64(L, static_cast<std::uint64_t>(static_cast<std::int64_t>(n)), true, m_c.opt.int64);
                if (f.type) Hook(f.type);
                return true;
            }
            case kInt64: PushInt64(L, Varint(r, at), false, m_c.opt.int64); return true;
            case kUInt64: PushInt64(L, Varint(r, at), true, m_c.opt.int64); return true;
            case kInt32:
                PushInt64(L,
                          static_cast<std::uint64_t>(static_cast<std::int64_t>(
                              static_cast<std::int32_t>(static_cast<std::uint32_t>(Varint(r, at))))),
                          false, m_c.opt.int64);
                return true;
            case kUInt32: PushInt64(L, static_cast<std::uint32_t>(Varint(r, at)), true, m_c.opt.int64); return true;
            case kSInt32: {
                auto u = static_cast<std::uint32_t>(Varint(r, at));
                // Undoes the zigzag in 32 bits: 3 gives 1 XOR 0xFFFFFFFF, which is 0xFFFFFFFE or
                // -2.
                auto s = static_cast<std::int32_t>((u >> 1) ^ (~(u & 1) + 1));
                PushInt64(L, static_cast<std::uint64_t>(static_cast<std::int64_t>(s)), false, m_c.opt.int64);
                return true;
            }
            case kSInt64:
                PushInt64(L, static_cast<std::uint64_t>(UnZigZag(Varint(r, at))), false, m_c.opt.int64);
                return true;
            default: Raise(std::string("unknown type ") + TypeIdName(f.typeId) + " (" + std::to_string(f.typeId) + ")");
        }
    }

    void Append(int array, const Field& f, Reader& r, int depth) {
        // Appends behind what the list already holds, so decoding into an existing table extends
        // its lists. A value of a cleared type pushes nothing and leaves no gap.
        if (PushValue(f, r, depth)) lua_rawseti(L, array, static_cast<int>(lua_objlen(L, array)) + 1);
    }

    void MapEntry(const Field& f, int map, Reader entry, int depth) {
        const Field* keyField = f.type->ByNumber(1);
        const Field* valueField = f.type->ByNumber(2);
        int top = lua_gettop(L);
        // Sets up two nil slots that stand for "not seen yet". Field 1 goes to top + 1 and field 2
        // to top + 2, and if a field comes twice the later value wins.
        lua_settop(L, top + 2);  // key, value slots
        for (;;) {
            std::uint64_t tag = 0;
            if (!entry.Varint(tag)) break;
            auto number = static_cast<std::uint32_t>(tag >> 3);
            int wire = static_cast<int>(tag & 7);
            const Field* g = number == 1 ? keyField : number == 2 ? valueField : nullptr;
            if (!g) continue;  // other tags are ignored, their values read as tags
            if (wire != WireOf(g->typeId) || g->typeId == kGroup) Mismatch(*g, entry, wire);
            if (PushValue(*g, entry, depth + 1)) lua_replace(L, top + static_cast<int>(number));
        }
        // Writers leave out zero keys and empty values, so missing parts get their zero values
        // even if the type is not proto3. The entry 12 01 78 with an integer key is stored as [0]
        // = "x".
        for (int i = 1; i <= 2; ++i) {
            const Field* g = i == 1 ? keyField : valueField;
            if (!lua_isnil(L, top + i) || !g) continue;
            if (g->typeId == kMessage && g->type && !g->type->dead)
                NewMessage(m_c, g->type);
            else if (!PushDefault(m_c, *g, true))
                continue;
            lua_replace(L, top + i);
        }
        // A nil key would make lua_rawset raise an error, and a nil value would delete an entry
        // already there, so an incomplete pair is dropped.
        if (!lua_isnil(L, top + 1) && !lua_isnil(L, top + 2)) {
            lua_pushvalue(L, top + 1);
            lua_pushvalue(L, top + 2);
            lua_rawset(L, map);
        }
        lua_settop(L, top);
    }

    // Returns a reader over the announced bytes and moves `r` behind them.
    Reader LengthDelimited(Reader& r) {
        size_t at = r.Offset();
        std::uint64_t len = 0;
        if (!r.Varint(len)) Raise("invalid bytes length: 0 (at offset " + std::to_string(at) + ")");
        // Compared with what is left before being added to the pointer, so a huge length cannot
        // carry it past the end of the data.
        if (len > r.Left())
            Raise("unfinished bytes (len " + std::to_string(len) + " at offset " + std::to_string(r.Offset()) + ")");
        // Keeps the same base, so offsets in error messages count from the start of the whole
        // input even deep inside nested messages.
        Reader sub{r.base, r.p, r.p + len};
        r.p += len;
        return sub;
    }

    std::uint64_t Varint(Reader& r, size_t at) {
        std::uint64_t v = 0;
        if (!r.Varint(v)) Raise("invalid varint value at offset " + std::to_string(at));
        return v;
    }
    std::uint32_t Fixed32(Reader& r, size_t at) {
        std::uint32_t v = 0;
        if (!r.Fixed32(v)) Raise("invalid fixed32 value at offset " + std::to_string(at));
        return v;
    }
    std::uint64_t Fixed64(Reader& r, size_t at) {
        std::uint64_t v = 0;
        if (!r.Fixed64(v)) Raise("invalid fixed64 value at offset " + std::to_string(at));
        return v;
    }

    [[noreturn]] void Mismatch(const Field& f, const Reader& r, int wire) {
        if (f.typeId == kNone && wire == 6) Raise("unknown type <unknown> (0)");
        std::string kind = std::string(f.packed ? "packed " : "") + (f.repeated ? "repeated " : "");
        // Raised before the value is read, so the offset given is that of the byte after the tag.
        Raise("type mismatch for " + kind + "field '" + f.name + "' at offset " + std::to_string(r.Offset()) + ", " +
              WireName(WireOf(f.typeId)) + " expected for type " + TypeIdName(f.typeId) + ", got " + WireName(wire));
    }

private:
    lua_State* L;
    Ctx& m_c;
};

// ---- functions -------------------------------------------------------------------------

int Load(lua_State* L) {
    return Guard(L, [&] { return CoreLoadBytes(L, CheckData(L, 1)); });
}

int LoadFile(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    std::FILE* f = std::fopen(name, "rb");
    if (!f) {
        // Saved at once, since the Lua calls that follow may change errno. The script gets nil, a
        // message and the code, in the manner of io.open.
        int err = errno;
        lua_pushnil(L);
        lua_pushfstring(L, "%s: %s", name, std::strerror(err));
        lua_pushinteger(L, err);
        return 3;
    }
    std::string data;
    char chunk[8192];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked before the file is closed.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: read error", name);
        return 2;
    }
    lua_pushlstring(L, data.data(), data.size());
    // The contents take the place of the file name, so loading goes on just as in pb.load, and the
    // Lua string keeps the bytes alive meanwhile. `name` must not be used from here on, because
    // its string may be collected.
    lua_replace(L, 1);
    return Guard(L, [&] { return CoreLoadBytes(L, CheckData(L, 1)); });
}

// Where pb.encode and pb.pack write: the buffer at `index` when one is passed there (the
// bytes are appended to it and it is the result), else bytes of their own returned as a
// string.
struct EncodeTarget {
    // An index of 0 means that no argument was passed there, and an argument that is not a buffer
    // counts as none. `out` may refer to the object's own `local`, so an EncodeTarget must not be
    // copied, and `buffer` has to be declared before `out`, which reads it.
    EncodeTarget(lua_State* state, int index)
        : L(state), at(index), buffer(index ? TestBuffer(state, index) : nullptr), out(buffer ? buffer->bytes : local) {}
    int Push() {
        if (buffer)
            lua_pushvalue(L, at);
        else
            lua_pushlstring(L, out.data.data(), out.data.size());
        return 1;
    }
    lua_State* L;
    int at;
    BufferBox* buffer;
    Bytes local;
    Bytes& out;
};

int Encode(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        const Type* t = CheckType(c, 1);
        EncodeTarget target(L, c.Has(3) ? 3 : 0);
        Encoder enc(c, target.out);
        int value = enc.Hook(t, 2);
        // Checked after the hook, because an encode hook may accept some other value and turn it
        // into the table to encode.
        if (!lua_istable(L, value)) RaiseArg(2, "table expected, got " + TypeName(L, value));
        enc.Message(t, value, 0);
        return target.Push();
    });
}

int Decode(lua_State* L) {
    return Guard(L, [&] { return CoreDecodeBytes(L, 1, OptData(L, 2), 3); });
}

// pb.pack / pb.unpack: one value per field in ascending field-number order.
int Pack(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        const Type* t = CheckType(c, 1);
        EncodeTarget target(L, c.Has(2) ? 2 : 0);
        // For fields numbered 1, 5 and 9 the values are arguments 2, 3 and 4, or 3, 4 and 5 when a
        // buffer comes first. A nil or missing argument leaves its field out but still uses up its
        // position.
        int first = target.buffer ? 3 : 2;
        Encoder enc(c, target.out);
        std::vector<const Field*> fields(t->Sorted().begin(), t->Sorted().end());
        for (size_t i = 0; i < fields.size(); ++i) {
            int index = first + static_cast<int>(i);
            if (!c.HasValue(index)) continue;
            enc.Value(t, *fields[i], index, 0);
        }
        return target.Push();
    });
}

int Unpack(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        const Type* t = CheckType(c, 1);
        std::string_view data = CheckData(L, 2);
        // A plain table without defaults or metatable, so that a nil read from it below means the
        // field was not in the data. The last argument to Message keeps the type's own decode hook
        // from running on it.
        lua_newtable(L);
        int msg = lua_gettop(L);
        Decoder dec(c);
        dec.Message(t, msg, Reader{data.data(), data.data(), data.data() + data.size()}, 0, false);
        lua_settop(L, msg);
        std::vector<const Field*> fields(t->Sorted().begin(), t->Sorted().end());
        DefaultMode mode = Effective(c.opt, t);
        bool defaults = mode == DefaultMode::Use || mode == DefaultMode::Metatable;
        // One result is returned per field, which can exceed the stack room Lua guarantees by
        // default.
        lua_checkstack(L, static_cast<int>(fields.size()) + 8);
        for (const Field* f : fields) {
            lua_pushlstring(L, f->name.data(), f->name.size());
            lua_rawget(L, msg);
            // A value that was found simply stays on the stack as the result for this position.
            // Without default values the nil stays as well, so later positions do not shift.
            if (!lua_isnil(L, -1) || !defaults) continue;
            lua_pop(L, 1);
            if (f->typeId == kMessage && f->type && !f->type->dead)
                NewMessage(c, f->type);
            else if (!PushDefault(c, *f, t->proto3))
                lua_pushnil(L);
        }
        return static_cast<int>(fields.size());
    });
}

int Clear(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        if (!c.HasValue(1)) {
            c.st->own = std::make_shared<Database>();
            // Hooks and cached defaults are keyed by the addresses of types in the database being
            // dropped. A new type could get the same address and inherit them, so the tables are
            // replaced along with the database.
            NewEnv(L);
            lua_setfenv(L, c.env - 1);
            return 0;
        }
        std::string_view name = CheckData(L, 1);
        // Looks in the state's own database even when lookups use the global one, so a type found
        // just in another state's database is left alone.
        Type* t = c.st->own->Find(NormalName(name));
        if (!t) return 0;
        lua_pushnil(L);
        // The cached defaults may mention fields that are about to go, so they are removed first
        // and rebuilt when next needed.
        SetSlot(c, kDefaults, t, -1);
        lua_pop(L, 1);
        if (!c.HasValue(2)) {
            // The type is marked and emptied but not freed, since fields of other types may still
            // point to it; the encoder and decoder test this mark before following such a field.
            t->dead = true;
            t->ClearFields();
            return 0;
        }
        const Field* f = nullptr;
        if (lua_type(L, 2) == LUA_TNUMBER)
            f = t->ByNumber(static_cast<std::int32_t>(lua_tointeger(L, 2)));
        else
            f = t->ByName(CheckData(L, 2));
        if (f) t->Remove(f);
        return 0;
    });
}

void PushTypeInfo(lua_State* L, const Type* t) {
    lua_pushlstring(L, t->name.data(), t->name.size());
    lua_pushlstring(L, t->basename.data(), t->basename.size());
    lua_pushstring(L, t->kind == Type::Map ? "map" : t->kind == Type::Enum ? "enum" : "message");
}

int TypeFn(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        const Type* t = FindType(c, CheckData(L, 1));
        if (!t) return 0;
        PushTypeInfo(L, t);
        return 3;
    });
}

int TypesStep(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        const auto& order = c.db->order;
        size_t next = 0;
        // Argument 2 is the loop variable of the generic for: nil on the first call, then the full
        // name returned last. It already has its leading dot, so it is looked up without
        // NormalName.
        if (c.HasValue(2)) {
            const Type* t = c.db->Find(CheckData(L, 2));
            if (!t) return 0;
            next = t->index + 1;
        }
        for (; next < order.size(); ++next)
            if (!order[next]->dead) {
                PushTypeInfo(L, order[next]);
                return 3;
            }
        return 0;
    });
}

int Types(lua_State* L) {
    // The iterator keeps no state of its own and finds its place again from the last name, so
    // loops can be nested or left early at no cost.
    lua_pushcfunction(L, &TypesStep);
    lua_pushnil(L);
    lua_pushnil(L);
    return 3;
}

int PushFieldInfo(lua_State* L, const Type* t, const Field* f) {
    lua_pushlstring(L, f->name.data(), f->name.size());
    lua_pushinteger(L, f->number);
    // For an enum the third result is the enum's own name, since its entries have no type;
    // otherwise it is the name of the referenced type or of the scalar type.
    if (t->kind == Type::Enum)
        lua_pushlstring(L, t->name.data(), t->name.size());
    else if ((f->typeId == kMessage || f->typeId == kEnum) && f->type)
        lua_pushlstring(L, f->type->name.data(), f->type->name.size());
    else
        lua_pushstring(L, TypeIdName(f->typeId));
    if (f->defaultValue)
        lua_pushlstring(L, f->defaultValue->data(), f->defaultValue->size());
    else
        lua_pushnil(L);
    lua_pushstring(L, f->repeated ? (f->packed ? "packed" : "repeated") : "optional");
    if (f->oneof > 0 && static_cast<size_t>(f->oneof) <= t->oneofs.size()) {
        const std::string& o = t->oneofs[static_cast<size_t>(f->oneof - 1)];
        lua_pushlstring(L, o.data(), o.size());
        // Stored counting from 1 but reported counting from 0. The two oneof results are present
        // just for members, so the function returns 7 values or 5.
        lua_pushinteger(L, f->oneof - 1);
        return 7;
    }
    return 5;
}

const Field* FindField(lua_State* L, const Type* t, int arg) {
    // Strings that read as numbers are taken as field numbers: "5" finds field 5, not a field of
    // that name.
    if (lua_type(L, arg) == LUA_TNUMBER || (lua_type(L, arg) == LUA_TSTRING && lua_isnumber(L, arg)))
        return t->ByNumber(static_cast<std::int32_t>(lua_tointeger(L, arg)));
    return t->ByName(CheckData(L, arg));
}

// pb.field and pb.enum: the type named by argument 1 (null when there is none), once argument
// 2, the key looked up in it, is known to be there.
const Type* TypeAndKey(lua_State* L, Ctx& c) {
    const Type* t = FindType(c, CheckData(L, 1));
    if (!c.HasValue(2))
        RaiseArg(2, c.Has(2) ? "string/buffer/slice expected, got nil" : "string/buffer/slice expected, got no value");
    return t;
}

int FieldFn(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        const Type* t = TypeAndKey(L, c);
        if (!t) return 0;
        const Field* f = FindField(L, t, 2);
        return f ? PushFieldInfo(L, t, f) : 0;
    });
}

int FieldsStep(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        const Type* t = FindType(c, CheckData(L, 1));
        if (!t) return 0;
        const auto& sorted = t->Sorted();
        size_t next = 0;
        if (c.HasValue(2)) {
            const Field* f = t->ByName(CheckData(L, 2));
            if (!f) return 0;
            // Sorted is in ascending field number, so the first field with a greater number is the
            // next one: with fields 1, 3 and 7, coming from 3 gives position 2, the field 7.
            auto it = std::upper_bound(sorted.begin(), sorted.end(), f->number,
                                       [](std::int32_t n, const Field* g) { return n < g->number; });
            next = static_cast<size_t>(it - sorted.begin());
        }
        if (next >= sorted.size()) return 0;
        return PushFieldInfo(L, t, sorted[next]);
    });
}

int Fields(lua_State* L) {
    lua_pushcfunction(L, &FieldsStep);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int Enum(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        const Type* t = TypeAndKey(L, c);
        if (!t) return 0;
        if (lua_type(L, 2) == LUA_TNUMBER || (lua_type(L, 2) == LUA_TSTRING && lua_isnumber(L, 2))) {
            // A number is translated to its name, while a numeric string is answered with the
            // number, as a name would be. A value the enum does not have returns nothing.
            bool wasNumber = lua_type(L, 2) == LUA_TNUMBER;
            const Field* f = t->ByNumber(static_cast<std::int32_t>(lua_tointeger(L, 2)));
            if (!f) return 0;
            if (wasNumber)
                lua_pushlstring(L, f->name.data(), f->name.size());
            else
                PushInt64(L, static_cast<std::uint64_t>(static_cast<std::int64_t>(f->number)), true, c.opt.int64);
            return 1;
        }
        const Field* f = t->ByName(CheckData(L, 2));
        if (!f) return 0;
        PushInt64(L, static_cast<std::uint64_t>(static_cast<std::int64_t>(f->number)), true, c.opt.int64);
        return 1;
    });
}

int Defaults(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        std::string_view name = CheckData(L, 1);
        bool set = c.Has(2);
        int value = 2;
        // The first letter after the star decides, in either case, so "*a" and "*Array" mean the
        // same.
        if (name.size() >= 2 && name[0] == '*' && (name[1] == 'a' || name[1] == 'A' || name[1] == 'm' || name[1] == 'M')) {
            bool isMap = name[1] == 'm' || name[1] == 'M';
            const char* key = isMap ? "*map" : "*array";
            bool& on = isMap ? c.opt.mapMeta : c.opt.arrayMeta;
            lua_rawgeti(L, c.env, kDefaults);
            int defaults = lua_gettop(L);
            // The previous table stays on the stack and is what the call returns when a new one is
            // set; lua_setfield below consumes just the new value.
            lua_getfield(L, defaults, key);  // previous
            if (!set) {
                on = true;
                if (!lua_istable(L, -1)) {
                    lua_pop(L, 1);
                    lua_newtable(L);
                    lua_pushvalue(L, -1);
                    lua_setfield(L, -2, "__index");
                    lua_pushvalue(L, -1);
                    lua_setfield(L, defaults, key);
                }
                return 1;
            }
            if (lua_istable(L, value)) {
                on = true;
                lua_pushvalue(L, value);
            } else {
                // Anything but a table turns the feature off and forgets the stored one. Tables
                // that already carry the metatable keep it.
                on = false;
                lua_pushnil(L);
            }
            lua_setfield(L, defaults, key);
            return 1;
        }
        const Type* t = FindType(c, name);
        if (!t) RaiseArg(1, "type not found");
        if (!set) {
            PushDefaultsTable(c, t);
            return 1;
        }
        // Pushed before the change, so the caller gets the previous table back. A table set here
        // is used as a metatable unchanged, so it needs an __index of its own to supply defaults.
        PushSlot(c, kDefaults, t);
        if (lua_istable(L, value))
            SetSlot(c, kDefaults, t, value);
        else {
            lua_pushnil(L);
            SetSlot(c, kDefaults, t, -1);
            lua_pop(L, 1);
        }
        return 1;
    });
}

int HookOf(lua_State* L, int slot) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        const Type* t = FindType(c, CheckData(L, 1));
        if (!t) RaiseArg(1, "type not found");
        bool set = c.Has(2);
        if (set && !lua_isnil(L, 2) && !lua_isfunction(L, 2)) RaiseArg(2, "function expected, got " + TypeName(L, 2));
        // The old function is fetched before the new one is stored, and is returned so that a
        // script can restore it. An explicit nil removes the hook, while a missing argument just
        // reads it.
        PushSlot(c, slot, t);
        if (set) SetSlot(c, slot, t, 2);
        return 1;
    });
}
int Hook(lua_State* L) { return HookOf(L, kHooks); }
int EncodeHook(lua_State* L) { return HookOf(L, kEncodeHooks); }

int Option(lua_State* L) {
    return Guard(L, [&] {
        Ctx c = OpenCtx(L);
        std::string_view name = CheckData(L, 1);
        Options& o = c.opt;
        // The lambdas capture nothing and so convert to plain function pointers, which lets the
        // table be built once. A new option needs one entry here and a field in Options.
        struct Entry {
            const char* name;
            void (*apply)(Options&);
        };
        static const Entry entries[] = {
            {"enum_as_name", [](Options& x) { x.enumAsValue = false; }},
            {"enum_as_value", [](Options& x) { x.enumAsValue = true; }},
            {"int64_as_number", [](Options& x) { x.int64 = Int64Mode::Number; }},
            {"int64_as_string", [](Options& x) { x.int64 = Int64Mode::String; }},
            {"int64_as_hexstring", [](Options& x) { x.int64 = Int64Mode::HexString; }},
            {"auto_default_values", [](Options& x) { x.defaults = DefaultMode::Auto; }},
            {"use_default_values", [](Options& x) { x.defaults = DefaultMode::Use; }},
            {"use_default_metatable", [](Options& x) { x.defaults = DefaultMode::Metatable; }},
            {"no_default_values", [](Options& x) { x.defaults = DefaultMode::None; }},
            {"decode_default_array", [](Options& x) { x.decodeDefaultArray = true; }},
            {"no_decode_default_array", [](Options& x) { x.decodeDefaultArray = false; }},
            {"decode_default_message", [](Options& x) { x.decodeDefaultMessage = true; }},
            {"no_decode_default_message", [](Options& x) { x.decodeDefaultMessage = false; }},
            {"encode_default_values", [](Options& x) { x.encodeDefaultValues = true; }},
            {"no_encode_default_values", [](Options& x) { x.encodeDefaultValues = false; }},
            {"encode_order", [](Options& x) { x.encodeOrder = true; }},
            {"no_encode_order", [](Options& x) { x.encodeOrder = false; }},
            {"enable_hooks", [](Options& x) { x.hooks = true; }},
            {"disable_hooks", [](Options& x) { x.hooks = false; }},
            {"enable_enchooks", [](Options& x) { x.encodeHooks = true; }},
            {"disable_enchooks", [](Options& x) { x.encodeHooks = false; }},
        };
        for (const auto& e : entries)
            if (name == e.name) {
                e.apply(o);
                return 0;
            }
        RaiseArg(1, "invalid option '" + std::string(name) + "'");
    });
}

int StateFn(lua_State* L) {
    int n = lua_gettop(L);
    if (n >= 1 && !lua_isnil(L, 1) && !luaL_testudata(L, 1, kStateMeta))
        return luaL_argerror(L, 1, lua_pushfstring(L, "pb.State expected, got %s", luaL_typename(L, 1)));
    // The outgoing state is pushed before the registry entry changes, so it survives the swap and
    // becomes the result. Passing nil leaves no current state, and the next call that needs one
    // creates a fresh one.
    PushCurrent(L);
    if (n == 0) return 1;
    lua_pushlightuserdata(L, &g_currentKey);
    if (lua_isnil(L, 1))
        lua_pushnil(L);
    else
        lua_pushvalue(L, 1);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 1;
}

int TypeFmt(lua_State* L) {
    return Guard(L, [&] {
        std::string_view s = CheckData(L, 1);
        // A single character is read as a format letter and answered with type name and id. Longer
        // text goes the other way and is tried as a loaded type, then a scalar type, then a wire
        // type; a loaded type thus hides a scalar of the same name.
        if (s.size() == 1) {
            int id = -1;
            const char* name = FormatTypeName(s[0], &id);
            lua_pushstring(L, name ? name : "!");
            lua_pushinteger(L, name ? id : -1);
            return 2;
        }
        Ctx c = OpenCtx(L);
        if (FindType(c, s)) {
            lua_pushliteral(L, "message");
            lua_pushinteger(L, kMessage);
            return 2;
        }
        static const char fmts[] = "FfIUiXxbtgSsuvyYjJ";  // by type id 1..18
        for (int id = 1; id <= 18; ++id)
            if (s == TypeIdName(id)) {
                lua_pushlstring(L, &fmts[id - 1], 1);
                lua_pushinteger(L, WireOf(id));
                return 2;
            }
        static const char wires[] = "vqs!!d";
        for (int w = 0; w < 6; ++w)
            if (s == WireName(w)) {
                lua_pushlstring(L, &wires[w], 1);
                lua_pushinteger(L, w);
                return 2;
            }
        lua_pushliteral(L, "!");
        lua_pushinteger(L, 11);
        return 2;
    });
}

}  // namespace

// ---- shared with the submodules ---------------------------------------------------------

int CoreLoadBytes(lua_State* L, std::string_view data) {
    Ctx c = OpenCtx(L);
    // Loading goes into the state's own database even when lookups use the global one. After
    // success that database is published as the global one; a failed load leaves the published
    // pointer as it was. The second result is the offset reported by the loader.
    LoadResult result = LoadDescriptorSet(*c.st->own, data);
    if (result.ok) {
        std::lock_guard<std::mutex> lock(g_globalLock);
        g_global = c.st->own;
    }
    lua_pushboolean(L, result.ok);
    lua_pushinteger(L, static_cast<lua_Integer>(result.offset));
    return 2;
}

int CoreDecodeBytes(lua_State* L, int typeArg, std::string_view data, int tableArg) {
    Ctx c = OpenCtx(L);
    const Type* t = CheckType(c, typeArg);
    int msg = 0;
    if (c.Has(tableArg) && lua_istable(L, tableArg)) {
        // A table passed in is filled as it is, without defaults: fields absent from the data keep
        // their old values, and lists grow. Making the index absolute keeps it valid while the
        // decoder pushes values.
        msg = AbsIndex(L, tableArg);
    } else {
        NewMessage(c, t);
        msg = lua_gettop(L);
    }
    Decoder dec(c);
    dec.Message(t, msg, Reader{data.data(), data.data(), data.data() + data.size()}, 0);
    return 1;
}

bool UseGlobal(lua_State* L, bool global) {
    Ctx c = OpenCtx(L);
    c.opt.useGlobal = global;
    bool exists = Global() != nullptr;
    // Removes the state and environment that OpenCtx pushed, so the caller's stack is unchanged.
    // The flag is set even when no global database exists yet; lookups use the state's own one
    // until then.
    lua_pop(L, 2);
    return exists;
}

Int64Mode CurrentInt64Mode(lua_State* L) {
    Ctx c = OpenCtx(L);
    Int64Mode mode = c.opt.int64;
    lua_pop(L, 2);
    return mode;
}

}  // namespace brimble::script::detail::pb

namespace brimble::script::detail {

int OpenPb(lua_State* L) {
    using namespace pb;
    // Creates the metatable when the module opens and pops it again; later calls find it in the
    // registry by name.
    PushStateMeta(L);
    lua_pop(L, 1);
    const luaL_Reg functions[] = {
        {"load", &Load},         {"loadfile", &LoadFile}, {"encode", &Encode},   {"decode", &Decode},
        {"pack", &Pack},         {"unpack", &Unpack},     {"clear", &Clear},     {"types", &Types},
        {"type", &TypeFn},       {"fields", &Fields},     {"field", &FieldFn},   {"typefmt", &TypeFmt},
        {"enum", &Enum},         {"defaults", &Defaults}, {"hook", &Hook},       {"encode_hook", &EncodeHook},
        {"option", &Option},     {"state", &StateFn},     {"tohex", &DataToHex}, {"fromhex", &DataFromHex},
        {"result", &DataResult}, {nullptr, nullptr}};
    // The size hint matches the number of functions listed above, so filling the table does not
    // rehash; adjust it when adding one.
    lua_createtable(L, 0, 21);
    luaL_setfuncs(L, functions, 0);
    return 1;
}

}  // namespace brimble::script::detail
