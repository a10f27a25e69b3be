// The `protobuf.c` module: the C half of a protobuf library whose Lua half (shipped by the
// game as protobuf.lua) registers schemas at run time and encodes and decodes by type and
// field names. Every function starts with "_"; the Lua half calls nothing else.
//
// Handles (environment, read messages, write messages, patterns) are light userdata. Each
// handle given out is recorded with its kind, so a stale, foreign or NULL pointer is refused
// with an error ("userdata N is nil" or "invalid handle") instead of being followed.
// Lifetimes: the environment and everything handed to the collector (_gc, _add_pattern,
// _add_rmessage) live until the collector is collected; a write message lives until
// _wmessage_delete; sub-readers and sub-writers belong to their parents.
//
// Schemas are read with libprotobuf's descriptor classes; the environment keeps its own
// tables of messages, fields and enums (no descriptor pool: files are registered in any order
// their dependencies allow, and a type may gather fields from several files).
#include <vector>

#include "platform/script/modules/pb/PbModuleSchema.h"
#include "platform/script/modules/protobuf_c/ProtobufC.h"

namespace brimble::script::detail {
int OpenProtobufC(lua_State* L);
}

namespace brimble::script::detail::pbc {

// ---- the collector

constexpr const char* kCollectorMeta = "protobuf.c collector";

struct Collector {
    Env* env;
    std::vector<ReadMessage*>* reads;
    std::vector<Pattern*>* patterns;
};

int CollectorGc(lua_State* L) {
    auto* c = static_cast<Collector*>(luaL_checkudata(L, 1, kCollectorMeta));
    if (c->reads) {
        for (ReadMessage* m : *c->reads)
            if (IsLive(m, Kind::Read)) {
                UntrackRead(m);
                delete m;
            }
        delete c->reads;
        c->reads = nullptr;
    }
    if (c->patterns) {
        for (Pattern* p : *c->patterns)
            if (IsLive(p, Kind::Pattern)) {
                Untrack(p);
                delete p;
            }
        delete c->patterns;
        c->patterns = nullptr;
    }
    if (c->env && IsLive(c->env, Kind::Env)) {
        Untrack(c->env);
        for (auto& [name, m] : c->env->messages)
            if (m->empty) UntrackRead(m->empty.get());
        delete c->env;
    }
    c->env = nullptr;
    return 0;
}

int Gc(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        auto* c = static_cast<Collector*>(lua_newuserdata(L, sizeof(Collector)));
        c->env = nullptr;
        c->reads = nullptr;
        c->patterns = nullptr;
        if (luaL_newmetatable(L, kCollectorMeta)) {
            lua_pushcfunction(L, &CollectorGc);
            lua_setfield(L, -2, "__gc");
        }
        lua_setmetatable(L, -2);
        c->reads = new std::vector<ReadMessage*>();
        c->patterns = new std::vector<Pattern*>();
        c->env = env;
        return 1;
    });
}

Collector* CheckCollector(lua_State* L) {
    auto* c = static_cast<Collector*>(luaL_testudata(L, 1, kCollectorMeta));
    if (!c || !c->reads) pb::Raise("userdata 1 is nil");
    return c;
}

int AddPattern(lua_State* L) {
    return pb::Guard(L, [&] {
        Collector* c = CheckCollector(L);
        auto* p = Handle<Pattern>(L, 2, Kind::Pattern);
        if (!p->collected) c->patterns->push_back(p);
        p->collected = true;
        return 0;
    });
}

int AddRMessage(lua_State* L) {
    return pb::Guard(L, [&] {
        Collector* c = CheckCollector(L);
        auto* m = Handle<ReadMessage>(L, 2, Kind::Read);
        if (!m->collected) c->reads->push_back(m);
        m->collected = true;
        return 0;
    });
}

}  // namespace brimble::script::detail::pbc

namespace brimble::script::detail {

int OpenProtobufC(lua_State* L) {
    using namespace pbc;
    const luaL_Reg functions[] = {{"_env_new", &EnvNew},
                                  {"_env_register", &EnvRegister},
                                  {"_env_type", &EnvType},
                                  {"_env_enum_id", &EnvEnumId},
                                  {"_last_error", &LastError},
                                  {"_rmessage_new", &RNew},
                                  {"_rmessage_delete", &RDelete},
                                  {"_rmessage_integer", &RInteger},
                                  {"_rmessage_int32", &RInt32},
                                  {"_rmessage_int64", &RInt64},
                                  {"_rmessage_int52", &RInt52},
                                  {"_rmessage_uint52", &RUInt52},
                                  {"_rmessage_real", &RReal},
                                  {"_rmessage_string", &RString},
                                  {"_rmessage_message", &RMessage},
                                  {"_rmessage_size", &RSize},
                                  {"_wmessage_new", &WNew},
                                  {"_wmessage_delete", &WDelete},
                                  {"_wmessage_integer", &WInteger},
                                  {"_wmessage_real", &WReal},
                                  {"_wmessage_string", &WString},
                                  {"_wmessage_message", &WMessage},
                                  {"_wmessage_int32", &WInt32},
                                  {"_wmessage_int64", &WInt64},
                                  {"_wmessage_int52", &WInt52},
                                  {"_wmessage_uint52", &WUInt52},
                                  {"_wmessage_buffer", &WBuffer},
                                  {"_wmessage_buffer_string", &WBufferString},
                                  {"_pattern_new", &PatternNew},
                                  {"_pattern_delete", &PatternDelete},
                                  {"_pattern_size", &PatternSize},
                                  {"_pattern_pack", &PatternPack},
                                  {"_pattern_unpack", &PatternUnpack},
                                  {"_decode", &Decode},
                                  {"_gc", &Gc},
                                  {"_add_pattern", &AddPattern},
                                  {"_add_rmessage", &AddRMessage},
                                  {nullptr, nullptr}};
    // Registered the 5.1 way: package.loaded["protobuf.c"] and the global protobuf.c.
    luaL_register(L, "protobuf.c", functions);
    return 1;
}

}  // namespace brimble::script::detail
