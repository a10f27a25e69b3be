// protobuf.c: write messages (_wmessage_*).
#include <cstring>
#include <memory>
#include <string>

#include "platform/script/modules/pb/PbModuleSchema.h"
#include "platform/script/modules/protobuf_c/ProtobufC.h"

namespace brimble::script::detail::pbc {

// ---- write messages

int WNew(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        const Message* type = MessageArg(L, env);
        if (!type) return 0;
        // WDelete frees this object; between the two calls the script holds it as a bare pointer.
        auto* w = new WriteMessage();
        w->env = env;
        w->type = type;
        Track(w, Kind::Write);
        lua_pushlightuserdata(L, w);
        return 1;
    });
}

int WDelete(lua_State* L) {
    return pb::Guard(L, [&] {
        // A null pointer is accepted and ignored, so a script can delete without testing first.
        if (lua_type(L, 1) == LUA_TLIGHTUSERDATA && !lua_touserdata(L, 1)) return 0;
        auto* w = Handle<WriteMessage>(L, 1, Kind::Write);
        // Untracking is given the object itself, so it has to happen before the delete.
        UntrackWrite(w);
        delete w;
        return 0;
    });
}

const Field* WField(lua_State* L, WriteMessage*& w) {
    // Asks for SubWrite where WDelete asks for Write, since the handles WMessage returns are
    // written through these same functions.
    w = Handle<WriteMessage>(L, 1, Kind::SubWrite);
    const Field* f = w->type->Named(Text(L, 2));
    if (!f) w->env->lastError = "Invalid key " + std::string(Text(L, 2));
    return f;
}

int WInteger(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        // The argument is checked before the field test, so a value that is not a number raises an
        // error even when the key is unknown. The result is cut to 32 bits: 4294967295 becomes -1.
        auto n = static_cast<std::int32_t>(ToInt64(luaL_checknumber(L, 3)));
        if (!f) return 0;
        auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
        PutNumber(*w, *f, v, n, v == f->integer);
        return 0;
    });
}

int WReal(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        double x = luaL_checknumber(L, 3);
        if (!f) return 0;
        // The comparison is made in double, before a float field is narrowed: a default of "0.1"
        // and the Lua number 0.1 are the same double and match.
        PutNumber(*w, *f, 0, x, x == f->real);
        return 0;
    });
}

int WString(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        std::string_view s = Text(L, 3);
        // An unknown key raises an error here, whereas WInteger and WReal just set lastError and
        // return.
        if (!f) pb::Raise("Write string error : " + std::string(s));
        if (f->type == 14) {
            if (!f->enumType) pb::Raise("Write string error : " + std::string(s));
            auto it = f->enumType->byName.find(std::string(s));
            if (it == f->enumType->byName.end()) pb::Raise("Write string error : " + std::string(s));
            auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->second));
            // Numbers are compared, not names, so an alias of the default value counts as the
            // default too.
            PutNumber(*w, *f, v, 0, it->second == f->enumNumber);
            return 0;
        }
        if (f->type != 9 && f->type != 12) pb::Raise("Write string error : " + std::string(s));
        // Bytes are compared with the empty string because SetDefault stores no text for them.
        if (f->label == Optional && (f->type == 12 ? s.empty() : s == f->text)) return 0;
        w->scalars.Varint(Tag(f->number, 2));
        w->scalars.LengthPrefixed(s);
        return 0;
    });
}

int WMessage(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        if (!f || f->type != 11 || !f->message) {
            // The script gets a null pointer, not an absent result, when the key is unknown or is
            // not a message field.
            lua_pushlightuserdata(L, nullptr);
            return 1;
        }
        auto sub = std::make_unique<WriteMessage>();
        sub->env = w->env;
        sub->type = f->message;
        Track(sub.get(), Kind::SubWrite);
        lua_pushlightuserdata(L, sub.get());
        // The parent now owns the child, and moving the unique_ptr does not change the address
        // already pushed. The script fills the child afterwards; BuildOutput reads it when the
        // parent is output. Deleting the parent ends the child's life as well.
        w->subs.emplace_back(f, std::move(sub));
        return 1;
    });
}

int WInt32(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        if (lua_type(L, 3) != LUA_TLIGHTUSERDATA) pb::Raise("Need a lightuserdata for int32");
        // The pointer's own value is the number; it is not dereferenced.
        auto v = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lua_touserdata(L, 3)));
        // Just the low halves are compared, because the stored default may be sign-extended: -1 is
        // 0xFFFFFFFF in v but 0xFFFFFFFFFFFFFFFF in f->integer.
        if (f) PutNumber(*w, *f, v, 0, v == static_cast<std::uint32_t>(f->integer));
        return 0;
    });
}

int WInt64(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        std::uint64_t v = 0;
        if (lua_type(L, 3) == LUA_TSTRING) {
            size_t n = 0;
            const char* s = lua_tolstring(L, 3, &n);
            // The string is the raw 64-bit value, not decimal text, hence exactly 8 bytes.
            if (n != 8) pb::Raise("Need an 8 length string for int64");
            v = BitsOf(std::string_view(s, n));
        } else if (lua_type(L, 3) == LUA_TLIGHTUSERDATA) {
            v = reinterpret_cast<std::uintptr_t>(lua_touserdata(L, 3));
        } else {
            pb::Raise("Need an int64 type");
        }
        if (f) PutNumber(*w, *f, v, 0, v == f->integer);
        return 0;
    });
}

int WInt52(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        double x = luaL_checknumber(L, 3);
        auto v = static_cast<std::uint64_t>(ToInt64(x));
        if (f) PutNumber(*w, *f, v, 0, v == f->integer);
        return 0;
    });
}

int WUInt52(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        double x = luaL_checknumber(L, 3);
        if (x < 0) {
            // lua_tostring changes a number on the stack into a string in place, so a copy is
            // converted and the argument stays as it was.
            lua_pushvalue(L, 3);
            pb::Raise(std::string("negative number : ") + lua_tostring(L, -1) + " passed to unsigned field");
        }
        // The literal rounds to 2^64 as a double. Converting a value that large to uint64 is
        // undefined, so it is clamped to UINT64_MAX.
        auto v = x >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(x);
        // Cut before the comparison, since the default of such a field is held in 32 bits;
        // 4294967296 becomes 0.
        if (f && f->type == 13) v = static_cast<std::uint32_t>(v);
        if (f) PutNumber(*w, *f, v, 0, v == f->integer);
        return 0;
    });
}

int WBuffer(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* w = Handle<WriteMessage>(L, 1, Kind::SubWrite);
        BuildOutput(*w);
        // The pointer leads into w->out and holds until the message is built again or deleted. For
        // a child, building its parent rebuilds it too.
        lua_pushlightuserdata(L, w->out.data());
        lua_pushinteger(L, static_cast<lua_Integer>(w->out.size()));
        return 2;
    });
}

int WBufferString(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* w = Handle<WriteMessage>(L, 1, Kind::SubWrite);
        BuildOutput(*w);
        // Lua copies the bytes, so unlike the pointer from WBuffer the string survives later
        // changes to the message.
        lua_pushlstring(L, w->out.data(), w->out.size());
        return 1;
    });
}

}  // namespace brimble::script::detail::pbc
