// protobuf.c: read messages (_rmessage_*) and decoding into a table (_decode).
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/script/modules/pb/PbModuleSchema.h"
#include "platform/script/modules/protobuf_c/ProtobufC.h"

namespace brimble::script::detail::pbc {

// ---- read messages

int RNew(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        const Message* type = MessageArg(L, env);
        // MessageArg has already set the last error, so the script gets no result and can ask for
        // the reason.
        if (!type) return 0;
        auto m = Read(*env, *type, Data(L, 3), 0);
        if (!m) {
            env->lastError = "rmessage decode context error";
            return 0;
        }
        // Recording comes before release, so a throw here still frees the message. From then on it
        // lives until _rmessage_delete, or until the collector it was added to is collected.
        TrackRead(m.get());
        lua_pushlightuserdata(L, m.release());
        return 1;
    });
}

int RDelete(lua_State* L) { return DeleteHandle<ReadMessage>(L, Kind::Read, UntrackRead); }

// The field and the value at the index, or null for an absent field (default) .
struct Got {
    // Both pointers null means the name is not a field of the type. A field without a value means
    // that the default applies.
    const Field* field;
    const Value* value;
};

Got Get(lua_State* L, bool indexed) {
    // Kind::SubRead matches any reader, so the getters work alike on a top-level message and on a
    // nested one.
    auto* m = Handle<ReadMessage>(L, 1, Kind::SubRead);
    const Field* f = m->type->Named(Text(L, 2));
    if (!f) {
        m->env->lastError = "Invalid key " + std::string(Text(L, 2));
        return {nullptr, nullptr};
    }
    lua_Integer index = indexed ? luaL_optinteger(L, 3, 0) : 0;
    auto it = m->values.find(f);
    if (it == m->values.end() || it->second.empty()) return {f, nullptr};
    // When a single field occurred several times on the wire, the last value counts, and the index
    // is ignored.
    if (!f->Repeats()) return {f, &it->second.back()};
    // Indexes start at 0, so with three values index 3 is already past the end and gives the
    // field's default, not an error. The sign is tested first, because -1 cast to size_t would be
    // huge.
    if (index < 0 || static_cast<size_t>(index) >= it->second.size()) return {f, nullptr};
    return {f, &it->second[static_cast<size_t>(index)]};
}

// The order is the value read, then the field's default, then 0 for an unknown name.
std::uint64_t IntegerOf(const Got& g) { return g.value ? g.value->integer : g.field ? g.field->integer : 0; }

int RInteger(lua_State* L) {
    return pb::Guard(L, [&] {
        Got g = Get(L, true);
        // Only the low 32 bits are kept and read as signed, so 4294967295 comes back as -1.
        lua_pushinteger(L, static_cast<std::int32_t>(IntegerOf(g)));
        return 1;
    });
}
int RInt32(lua_State* L) {
    return pb::Guard(L, [&] {
        PushLud(L, IntegerOf(Get(L, true)));
        return 1;
    });
}
int RInt64(lua_State* L) {
    return pb::Guard(L, [&] {
        // The eight-byte string keeps all 64 bits, where a Lua number would round integers beyond
        // 2^53.
        PushBits(L, IntegerOf(Get(L, true)));
        return 1;
    });
}
int RInt52(lua_State* L) {
    return pb::Guard(L, [&] {
        lua_pushnumber(L, static_cast<double>(static_cast<std::int64_t>(IntegerOf(Get(L, true)))));
        return 1;
    });
}
int RUInt52(lua_State* L) {
    return pb::Guard(L, [&] {
        // The bits are read as unsigned: a value with all bits set gives about 1.8e19 here and -1
        // from RInt52.
        lua_pushnumber(L, static_cast<double>(IntegerOf(Get(L, true))));
        return 1;
    });
}
int RReal(lua_State* L) {
    return pb::Guard(L, [&] {
        Got g = Get(L, true);
        lua_pushnumber(L, g.value ? g.value->real : g.field ? g.field->real : 0);
        return 1;
    });
}
int RString(lua_State* L) {
    return pb::Guard(L, [&] {
        Got g = Get(L, true);
        // An unknown name reads as an empty string. Get has already recorded it as the last error.
        if (!g.field) {
            lua_pushliteral(L, "");
            return 1;
        }
        // An enum is returned by name, the default included. A number without a name gives no
        // result.
        if (g.field->type == 14) {
            auto n = static_cast<std::int32_t>(IntegerOf(g));
            const std::string* name = g.field->enumType ? g.field->enumType->NameOf(n) : nullptr;
            if (!name) return 0;
            lua_pushlstring(L, name->data(), name->size());
            return 1;
        }
        const std::string& s = g.value ? g.value->text : g.field->text;
        lua_pushlstring(L, s.data(), s.size());
        return 1;
    });
}
int RMessage(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* m = Handle<ReadMessage>(L, 1, Kind::SubRead);
        Got g = Get(L, true);
        if (!g.field || !g.field->message) {
            // For an unknown name this replaces the message Get has just set. The same text also
            // covers a field that exists but is not a message.
            m->env->lastError = "Invalid key for sub-message";
            lua_pushlightuserdata(L, nullptr);
            return 1;
        }
        // An absent sub-message yields an empty reader of its type, so a script can go on reading
        // defaults without testing for null.
        lua_pushlightuserdata(L,
                              g.value && g.value->message ? g.value->message.get() : &EmptyOf(*m->env, *g.field->message));
        return 1;
    });
}
int RSize(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* m = Handle<ReadMessage>(L, 1, Kind::SubRead);
        const Field* f = m->type->Named(Text(L, 2));
        // An unknown name counts as 0 and, unlike in Get, sets no last error.
        auto it = f ? m->values.find(f) : m->values.end();
        size_t n = it == m->values.end() ? 0 : it->second.size();
        // Repeated occurrences of a single field count as one, in line with Get returning only the
        // last.
        if (f && !f->Repeats() && n > 1) n = 1;
        lua_pushinteger(L, static_cast<lua_Integer>(n));
        return 1;
    });
}

// ---- decode into a table

void PushNumber(lua_State* L, const Field& f, std::uint64_t raw) {
    std::uint64_t v = Normal(f, raw);
    switch (f.type) {
        case 1:
        case 2: lua_pushnumber(L, RealOf(f, raw)); break;
        case 8: lua_pushboolean(L, v != 0); break;
        case 5:
        case 17: lua_pushinteger(L, static_cast<std::int32_t>(v)); break;
        // Fixed 64-bit types come out as eight-byte strings and fixed 32-bit types as light
        // userdata, while the varint types become plain numbers, or a boolean for type 8.
        case 6:
        case 16: PushBits(L, v); break;
        case 7:
        case 15: PushLud(L, v); break;
        case 3:
        case 18: lua_pushnumber(L, static_cast<double>(static_cast<std::int64_t>(v))); break;
        case 13:
        case 4: lua_pushnumber(L, static_cast<double>(v)); break;
        default: lua_pushnil(L);
    }
}

// Pushes the value of a numeric field, or nothing (false) for an unknown enum number.
bool PushScalar(lua_State* L, const Field& f, std::uint64_t raw) {
    if (f.type == 14) {
        const std::string* name = f.enumType ? f.enumType->NameOf(static_cast<std::int32_t>(raw)) : nullptr;
        // Nothing has been pushed in this case, so a caller must not store a value when the result
        // is false.
        if (!name) return false;
        lua_pushlstring(L, name->data(), name->size());
        return true;
    }
    PushNumber(L, f, raw);
    return true;
}

bool DecodeInto(lua_State* L, Env& env, int cb, int target, const Message& type, std::string_view data) {
    std::vector<Item> items;
    // The data is split in full before the target is touched, so malformed framing leaves the
    // table unchanged. A failure found later leaves the fields stored up to then in place.
    if (!Split(data, items)) {
        env.lastError = "decode context error";
        return false;
    }
    // The first occurrence of a repeated field in this call starts a new table, replacing what the
    // target held under that name. Later occurrences append to it.
    std::unordered_set<const Field*> started;
    lua_checkstack(L, 8);
    for (const Item& it : items) {
        auto found = type.byNumber.find(it.number);
        if (found == type.byNumber.end()) continue;
        const Field& f = *found->second;
        int array = 0;
        if (f.Repeats()) {
            bool fresh = started.insert(&f).second;
            if (!fresh) {
                lua_getfield(L, target, f.name.c_str());
                // The callback runs Lua code that may have changed the target in the meantime. If
                // the field no longer holds a table, a new one is started.
                fresh = !lua_istable(L, -1);
                if (fresh) lua_pop(L, 1);
            }
            if (fresh) {
                lua_newtable(L);
                // lua_setfield pops one copy, and the other stays on the stack for put to append
                // to.
                lua_pushvalue(L, -1);
                lua_setfield(L, target, f.name.c_str());
            }
            // Zero is not a valid stack index, so array also tells put whether the field repeats.
            array = lua_gettop(L);
        }
        auto put = [&]() {  // stores the value on top
            if (array)
                lua_rawseti(L, array, static_cast<int>(lua_objlen(L, array)) + 1);
            else
                lua_setfield(L, target, f.name.c_str());
        };
        if (f.type == 9 || f.type == 12 || f.type == 11) {
            if (it.wire != 2) {
                env.lastError = "decode context error: field '" + f.name + "' of " + type.name + " has wire type " +
                                std::to_string(it.wire) + ", not 2";
                return false;
            }
            if (f.type == 11) {
                if (!f.message) {
                    env.lastError = "decode context error: field '" + f.name + "' of " + type.name + " has no message type";
                    return false;
                }
                // Nested messages are not decoded here. The callback gets the type name and the
                // raw bytes, and its single result is stored as the field's value.
                lua_pushvalue(L, cb);
                lua_pushlstring(L, f.typeName.data(), f.typeName.size());
                lua_pushlstring(L, it.bytes.data(), it.bytes.size());
                lua_call(L, 2, 1);
            } else {
                lua_pushlstring(L, it.bytes.data(), it.bytes.size());
            }
            put();
        } else if (IsNumeric(f.type)) {
            if (it.wire == 2) {
                std::vector<std::uint64_t> numbers;
                if (!ReadRun(f, it.bytes, numbers)) {
                    env.lastError = "decode context error";
                    return false;
                }
                // Numbers without an enum name are skipped, so an array gets no hole: if only the
                // middle one of three is unknown, two names are stored at 1 and 2. For a single
                // field the last stored value remains.
                for (std::uint64_t n : numbers)
                    if (PushScalar(L, f, n)) put();
            } else if (PushScalar(L, f, it.value)) {
                put();
            }
        }
        // Removing the array table brings the stack back to its height before this item, so the
        // space reserved once above is enough for any number of items.
        if (array) lua_settop(L, array - 1);
    }
    return true;
}

int Decode(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        luaL_checktype(L, 2, LUA_TFUNCTION);
        luaL_checktype(L, 3, LUA_TTABLE);
        const Message* type = env->FindMessage(Text(L, 4));
        // The data argument is checked before the type is tested, so a bad one raises an error
        // even when the type is unknown. The pointer form takes its length from argument 6.
        std::string_view data = Data(L, 5);
        if (!type) {
            env->lastError = "Proto not found";
            lua_pushboolean(L, 0);
            return 1;
        }
        lua_pushboolean(L, DecodeInto(L, *env, 2, 3, *type, data));
        return 1;
    });
}

}  // namespace brimble::script::detail::pbc
