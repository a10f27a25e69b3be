#pragma once
// The parts of the protobuf.c module (ProtobufCModule.cpp) that its files share: the schema
// tables of an environment, read and write messages and patterns, the handle registry, the
// wire helpers and the Lua functions the module registers.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/script/modules/pb/PbModule.h"

namespace brimble::script::detail::pbc {

using pb::Bytes;
using pb::Reader;

enum Label : std::uint8_t { Optional = 1, Required = 2, Repeated = 3, Packed = 4 };

// Type codes reported to the Lua half.
enum Code : int {
    kUnknown = 0,
    kInteger = 1,
    kReal = 2,
    kBool = 3,
    kEnum = 4,
    kString = 5,
    kMessage = 6,
    kInt64 = 7,
    kInt32 = 8,
    kBytes = 9,
    kInt52 = 10,
    kUInt52 = 11,
    kArray = 128
};

struct Enum {
    std::string name;
    std::vector<std::pair<std::string, std::int32_t>> values;  // declaration order
    std::unordered_map<std::string, std::int32_t> byName;
    std::unordered_map<std::int32_t, const std::string*> byNumber;
    const std::string* NameOf(std::int32_t n) const {
        auto it = byNumber.find(n);
        return it == byNumber.end() ? nullptr : it->second;
    }
};

struct Message;
struct ReadMessage;

struct Field {
    std::string name;
    std::int32_t number = 0;
    int type = 0;  // descriptor numbering
    Label label = Optional;
    std::string typeName;  // message and enum fields, without the leading dot
    Message* message = nullptr;
    Enum* enumType = nullptr;
    // Defaults.
    std::uint64_t integer = 0;
    double real = 0;
    std::string text;
    std::int32_t enumNumber = 0;
    const std::string* enumName = nullptr;
    bool Repeats() const { return label == Repeated || label == Packed; }
};

struct Message {
    std::string name;
    std::vector<std::unique_ptr<Field>> fields;
    std::unordered_map<std::string, Field*> byName;  // the first registered keeps the name
    std::unordered_map<std::int32_t, Field*> byNumber;
    std::unique_ptr<ReadMessage> empty;  // shared reader of the empty message
    const Field* Named(std::string_view n) const {
        auto it = byName.find(std::string(n));
        return it == byName.end() ? nullptr : it->second;
    }
};

struct Env {
    std::set<std::string> files;
    std::unordered_map<std::string, std::unique_ptr<Enum>> enums;
    std::unordered_map<std::string, std::unique_ptr<Message>> messages;
    std::string lastError;
    const Message* FindMessage(std::string_view n) const {
        auto it = messages.find(std::string(n));
        return it == messages.end() ? nullptr : it->second.get();
    }
    const Enum* FindEnum(std::string_view n) const {
        auto it = enums.find(std::string(n));
        return it == enums.end() ? nullptr : it->second.get();
    }
};

// One decoded value of a read message.
struct Value {
    std::uint64_t integer = 0;
    double real = 0;
    std::string text;
    std::unique_ptr<ReadMessage> message;
};

struct ReadMessage {
    Env* env = nullptr;
    bool collected = false;  // handed to a collector, which frees it
    const Message* type = nullptr;
    std::unordered_map<const Field*, std::vector<Value>> values;
};

struct WriteMessage {
    Env* env = nullptr;
    const Message* type = nullptr;
    Bytes scalars;
    std::vector<std::pair<const Field*, Bytes>> packed;  // in first-use order
    std::vector<std::pair<const Field*, std::unique_ptr<WriteMessage>>> subs;
    std::string out;
};

struct Pattern {
    Env* env = nullptr;
    bool collected = false;
    const Message* type = nullptr;
    std::vector<const Field*> fields;  // in pattern order
};

// ---- handles (ProtobufCHandles.cpp) ----
// Sub-readers, shared empty readers and sub-writers belong to their parents: they are read and
// written through like the others but never freed on their own.
enum class Kind : std::uint8_t { Env, Read, SubRead, Write, SubWrite, Pattern };
void Track(const void* p, Kind k);
void Untrack(const void* p);
bool IsLive(const void* p, Kind k);
// The handle at `index` of kind `k` (SubRead: any reader, SubWrite: any writer).
template <typename T>
T* Handle(lua_State* L, int index, Kind k) {
    void* p =
        lua_type(L, index) == LUA_TLIGHTUSERDATA || lua_type(L, index) == LUA_TUSERDATA ? lua_touserdata(L, index) : nullptr;
    if (!p) pb::Raise("userdata " + std::to_string(index) + " is nil");
    if (!IsLive(p, k)) {
        bool owned = (k == Kind::Read && IsLive(p, Kind::SubRead)) || (k == Kind::Write && IsLive(p, Kind::SubWrite));
        pb::Raise(owned ? "argument " + std::to_string(index) + " belongs to its parent and is freed with it"
                        : "invalid handle as argument " + std::to_string(index));
    }
    return static_cast<T*>(p);
}
void UntrackRead(ReadMessage* m);
void UntrackWrite(WriteMessage* w);
// Frees the handle at argument 1 (of kind `k`) after `untrack(handle)`; a handle that belongs
// to the collector is refused.
template <typename T, typename Untrack>
int DeleteHandle(lua_State* L, Kind k, Untrack untrack) {
    return pb::Guard(L, [&] {
        T* handle = Handle<T>(L, 1, k);
        if (handle->collected) pb::Raise("argument 1 belongs to the collector and is freed with it");
        untrack(handle);
        delete handle;
        return 0;
    });
}

// ---- schema (ProtobufCSchema.cpp) ----
bool Register(Env& env, std::string_view bytes);
Env* NewEnv();
int CodeOf(const Field& f);

// ---- wire values, splitting and reading wire data (ProtobufCWire.cpp) ----
int WireOf(int type);
std::uint64_t Tag(std::int32_t number, int wire);
void WriteNumber(Bytes& out, const Field& f, std::uint64_t v, double real);
void PutNumber(WriteMessage& w, const Field& f, std::uint64_t v, double real, bool isDefault);
void BuildOutput(WriteMessage& w);
struct Item {
    std::int32_t number;
    int wire;
    std::uint64_t value;     // varint or fixed
    std::string_view bytes;  // length-delimited
};
bool Split(std::string_view data, std::vector<Item>& items);
bool IsNumeric(int type);
bool ReadRun(const Field& f, std::string_view run, std::vector<std::uint64_t>& out);
double RealOf(const Field& f, std::uint64_t v);
std::uint64_t Normal(const Field& f, std::uint64_t v);
std::unique_ptr<ReadMessage> Read(Env& env, const Message& type, std::string_view data, int depth);
void TrackRead(ReadMessage* m, Kind k = Kind::Read);
ReadMessage& EmptyOf(Env& env, const Message& type);

// ---- Lua helpers and the environment (ProtobufCEnv.cpp) ----
const Message* MessageArg(lua_State* L, Env* env);
std::int64_t ToInt64(double x);
std::string_view Text(lua_State* L, int index);
std::string_view Data(lua_State* L, int index);
void PushBits(lua_State* L, std::uint64_t v);
std::uint64_t BitsOf(std::string_view s);
void PushLud(lua_State* L, std::uint64_t v);

// ---- the Lua functions of the module ----
int EnvNew(lua_State* L);
int EnvRegister(lua_State* L);
int EnvType(lua_State* L);
int EnvEnumId(lua_State* L);
int LastError(lua_State* L);
int RNew(lua_State* L);
int RDelete(lua_State* L);
int RInteger(lua_State* L);
int RInt32(lua_State* L);
int RInt64(lua_State* L);
int RInt52(lua_State* L);
int RUInt52(lua_State* L);
int RReal(lua_State* L);
int RString(lua_State* L);
int RMessage(lua_State* L);
int RSize(lua_State* L);
int WNew(lua_State* L);
int WDelete(lua_State* L);
int WInteger(lua_State* L);
int WReal(lua_State* L);
int WString(lua_State* L);
int WMessage(lua_State* L);
int WInt32(lua_State* L);
int WInt64(lua_State* L);
int WInt52(lua_State* L);
int WUInt52(lua_State* L);
int WBuffer(lua_State* L);
int WBufferString(lua_State* L);
int PatternNew(lua_State* L);
int PatternDelete(lua_State* L);
int PatternSize(lua_State* L);
int PatternPack(lua_State* L);
int PatternUnpack(lua_State* L);
int Decode(lua_State* L);
int Gc(lua_State* L);
int AddPattern(lua_State* L);
int AddRMessage(lua_State* L);

}  // namespace brimble::script::detail::pbc
