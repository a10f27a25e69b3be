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
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/logging.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/script/modules/pb/PbModule.h"
#include "platform/script/modules/pb/PbModuleSchema.h"

namespace brimble::script::detail {
int OpenProtobufC(lua_State* L);
}

namespace brimble::script::detail::pbc {
namespace {

namespace gp = google::protobuf;
using pb::Bytes;
using pb::Reader;

enum Label : std::uint8_t { Optional = 1, Required = 2, Repeated = 3, Packed = 4 };

// Type codes reported to the Lua half.
enum Code : int {
    kUnknown = 0, kInteger = 1, kReal = 2, kBool = 3, kEnum = 4, kString = 5, kMessage = 6,
    kInt64 = 7, kInt32 = 8, kBytes = 9, kInt52 = 10, kUInt52 = 11, kArray = 128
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

// ---- handles ---------------------------------------------------------------------------

// Sub-readers, shared empty readers and sub-writers belong to their parents: they are read and
// written through like the others but never freed on their own.
enum class Kind : std::uint8_t { Env, Read, SubRead, Write, SubWrite, Pattern };
std::mutex g_handleLock;
std::unordered_map<const void*, Kind> g_handles;

void Track(const void* p, Kind k) {
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_handles[p] = k;
}
void Untrack(const void* p) {
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_handles.erase(p);
}
bool IsLive(const void* p, Kind k) {
    std::lock_guard<std::mutex> lock(g_handleLock);
    auto it = g_handles.find(p);
    if (it == g_handles.end()) return false;
    if (k == Kind::SubRead) return it->second == Kind::Read || it->second == Kind::SubRead;  // any reader
    if (k == Kind::SubWrite) return it->second == Kind::Write || it->second == Kind::SubWrite;  // any writer
    return it->second == k;
}

// The handle at `index` of kind `k` (SubRead: any reader, SubWrite: any writer).
template <typename T>
T* Handle(lua_State* L, int index, Kind k) {
    void* p = lua_type(L, index) == LUA_TLIGHTUSERDATA || lua_type(L, index) == LUA_TUSERDATA ? lua_touserdata(L, index) : nullptr;
    if (!p) pb::Raise("userdata " + std::to_string(index) + " is nil");
    if (!IsLive(p, k)) {
        bool owned = (k == Kind::Read && IsLive(p, Kind::SubRead)) || (k == Kind::Write && IsLive(p, Kind::SubWrite));
        pb::Raise(owned ? "argument " + std::to_string(index) + " belongs to its parent and is freed with it"
                        : "invalid handle as argument " + std::to_string(index));
    }
    return static_cast<T*>(p);
}

void UntrackRead(ReadMessage* m) {
    Untrack(m);
    for (auto& [field, values] : m->values)
        for (auto& v : values)
            if (v.message) UntrackRead(v.message.get());
}

void UntrackWrite(WriteMessage* w) {
    Untrack(w);
    for (auto& [field, sub] : w->subs) UntrackWrite(sub.get());
}

// ---- schema ----------------------------------------------------------------------------

void SetDefault(Field& f, const gp::FieldDescriptorProto& d) {
    const std::string& text = d.default_value();
    bool has = d.has_default_value() && !text.empty();
    switch (f.type) {
        case 1: case 2: f.real = has ? std::strtod(text.c_str(), nullptr) : 0; break;
        case 9: f.text = has ? text : std::string(); break;
        case 12: break;  // bytes defaults are always empty
        case 8: f.integer = has && text == "true"; break;
        case 3: case 4: case 18: case 16: f.integer = has ? static_cast<std::uint64_t>(std::strtoll(text.c_str(), nullptr, 10)) : 0; break;
        case 6: f.integer = 0; break;  // fixed64 defaults are ignored
        case 13: f.integer = has ? static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10)) : 0; break;
        case 5: case 7: case 15: case 17:
            f.integer = has ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10)))) : 0;
            break;
        case 14: f.text = has ? text : std::string(); break;  // resolved with the enum
        default: break;
    }
}

class Registrar {
public:
    explicit Registrar(Env& env) : m_env(env) {}

    // Registers one file; false (with the last error) if a reference stays unresolved.
    bool File(const gp::FileDescriptorProto& file) {
        m_created.clear();
        std::string prefix = file.package();
        for (const auto& e : file.enum_type()) AddEnum(prefix, e);
        for (const auto& m : file.message_type()) AddMessage(prefix, m);
        for (const auto& x : file.extension()) AddExtension(prefix, x);
        for (Field* f : m_created) {
            if (f->type == 11) {
                auto it = m_env.messages.find(f->typeName);
                if (it == m_env.messages.end()) return Unresolved(*f);
                f->message = it->second.get();
            } else if (f->type == 14) {
                auto it = m_env.enums.find(f->typeName);
                if (it == m_env.enums.end()) return Unresolved(*f);
                f->enumType = it->second.get();
                if (f->enumType->values.empty()) return Unresolved(*f);
                auto named = f->enumType->byName.find(f->text);
                const auto& first = f->enumType->values.front();
                f->enumNumber = named != f->enumType->byName.end() ? named->second : first.second;
                f->enumName = f->enumType->NameOf(f->enumNumber);
                f->integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(f->enumNumber));
            }
        }
        m_env.files.insert(file.name());
        return true;
    }

private:
    static std::string Join(const std::string& prefix, const std::string& name) {
        return prefix.empty() ? name : prefix + "." + name;
    }

    bool Unresolved(const Field& f) {
        m_env.lastError = "register unresolved type " + f.typeName + " of field " + f.name;
        return false;
    }

    void AddEnum(const std::string& prefix, const gp::EnumDescriptorProto& e) {
        std::string name = Join(prefix, e.name());
        if (m_env.enums.count(name)) return;  // the first definition stays
        auto en = std::make_unique<Enum>();
        en->name = name;
        en->values.reserve(static_cast<size_t>(e.value_size()));
        for (const auto& v : e.value()) en->values.emplace_back(v.name(), v.number());
        for (const auto& [n, number] : en->values) {
            en->byName.emplace(n, number);
            en->byNumber.emplace(number, &n);
        }
        m_env.enums.emplace(name, std::move(en));
    }

    Message& GetMessage(const std::string& name) {
        auto& slot = m_env.messages[name];
        if (!slot) {
            slot = std::make_unique<Message>();
            slot->name = name;
        }
        return *slot;
    }

    void AddField(Message& m, const gp::FieldDescriptorProto& d, const std::string& name) {
        auto f = std::make_unique<Field>();
        f->name = name;
        f->number = d.number();
        f->type = d.type();
        f->label = d.label() == 3 ? Repeated : d.label() == 2 ? Required : Optional;
        if (d.options().packed()) f->label = Packed;
        if (!d.type_name().empty()) f->typeName = d.type_name()[0] == '.' ? d.type_name().substr(1) : d.type_name();
        SetDefault(*f, d);
        Field* raw = f.get();
        m.fields.push_back(std::move(f));
        m.byName.emplace(raw->name, raw);
        m.byNumber.emplace(raw->number, raw);
        if (raw->type == 11 || raw->type == 14) m_created.push_back(raw);
    }

    void AddMessage(const std::string& prefix, const gp::DescriptorProto& d) {
        std::string name = Join(prefix, d.name());
        Message& m = GetMessage(name);
        for (const auto& f : d.field()) AddField(m, f, f.name());
        for (const auto& x : d.extension()) AddExtension(name, x);
        for (const auto& e : d.enum_type()) AddEnum(name, e);
        for (const auto& n : d.nested_type()) AddMessage(name, n);
    }

    void AddExtension(const std::string& scope, const gp::FieldDescriptorProto& x) {
        std::string extendee = x.extendee();
        if (!extendee.empty() && extendee[0] == '.') extendee = extendee.substr(1);
        AddField(GetMessage(extendee), x, Join(scope, x.name()));
    }

    Env& m_env;
    std::vector<Field*> m_created;
};

bool Register(Env& env, std::string_view bytes) {
    gp::FileDescriptorSet set;
    bool parsed = false;
    {
        gp::LogSilencer quiet;  // names need not be UTF-8; the library would log each one
        parsed = set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    }
    if (!parsed) {
        env.lastError = "register open google.protobuf.FileDescriptorSet fail";
        return false;
    }
    if (set.file_size() == 0) {
        env.lastError = "register empty";
        return false;
    }
    std::vector<const gp::FileDescriptorProto*> waiting;
    for (const auto& f : set.file()) waiting.push_back(&f);
    Registrar registrar(env);
    while (!waiting.empty()) {
        std::vector<const gp::FileDescriptorProto*> still;
        bool progress = false;
        for (const auto* f : waiting) {
            if (env.files.count(f->name())) {
                progress = true;
                continue;
            }
            bool ready = true;
            for (const auto& dep : f->dependency()) ready = ready && env.files.count(dep) > 0;
            if (!ready) {
                still.push_back(f);
                continue;
            }
            if (!registrar.File(*f)) return false;
            progress = true;
        }
        if (!progress) {
            env.lastError = "register dependency error";
            return false;
        }
        waiting.swap(still);
    }
    return true;
}

Env* NewEnv() {
    auto env = std::make_unique<Env>();
    // The descriptor types themselves, under the file name "descriptor".
    gp::FileDescriptorProto proto;
    gp::FileDescriptorSet::descriptor()->file()->CopyTo(&proto);
    proto.set_name("descriptor");
    proto.clear_dependency();
    Registrar(*env).File(proto);
    return env.release();
}

int CodeOf(const Field& f) {
    int c = kUnknown;
    switch (f.type) {
        case 5: case 17: c = kInteger; break;
        case 1: case 2: c = kReal; break;
        case 8: c = kBool; break;
        case 14: c = kEnum; break;
        case 9: c = kString; break;
        case 11: c = kMessage; break;
        case 6: case 16: c = kInt64; break;
        case 7: case 15: c = kInt32; break;
        case 12: c = kBytes; break;
        case 3: case 18: c = kInt52; break;
        case 13: case 4: c = kUInt52; break;
        default: return kUnknown;
    }
    return f.Repeats() ? c + kArray : c;
}

// ---- wire values -----------------------------------------------------------------------

int WireOf(int type) { return pb::WireOf(type); }

std::uint64_t Tag(std::int32_t number, int wire) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) << 3) | static_cast<unsigned>(wire);
}

// Writes a number of the field's type without a tag.
void WriteNumber(Bytes& out, const Field& f, std::uint64_t v, double real) {
    switch (f.type) {
        case 1: { std::uint64_t u; std::memcpy(&u, &real, 8); out.Fixed64(u); break; }
        case 2: { float x = static_cast<float>(real); std::uint32_t u; std::memcpy(&u, &x, 4); out.Fixed32(u); break; }
        case 5: out.Varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)))); break;
        case 17: { auto s = static_cast<std::int32_t>(v); out.Varint((static_cast<std::uint32_t>(s) << 1) ^ static_cast<std::uint32_t>(s >> 31)); break; }
        case 18: { auto s = static_cast<std::int64_t>(v); out.Varint((v << 1) ^ static_cast<std::uint64_t>(s >> 63)); break; }
        case 3: case 4: out.Varint(v); break;
        case 13: case 14: case 8: out.Varint(static_cast<std::uint32_t>(v)); break;
        case 6: case 16: out.Fixed64(v); break;
        case 7: case 15: out.Fixed32(static_cast<std::uint32_t>(v)); break;
        default: out.Varint(v); break;
    }
}

Bytes& PackedOf(WriteMessage& w, const Field& f) {
    for (auto& [field, bytes] : w.packed)
        if (field == &f) return bytes;
    w.packed.emplace_back(&f, Bytes{});
    return w.packed.back().second;
}

void PutNumber(WriteMessage& w, const Field& f, std::uint64_t v, double real, bool isDefault) {
    if (f.label == Packed) {
        WriteNumber(PackedOf(w, f), f, v, real);
        return;
    }
    if (f.label == Optional && isDefault) return;
    w.scalars.Varint(Tag(f.number, WireOf(f.type)));
    WriteNumber(w.scalars, f, v, real);
}

void BuildOutput(WriteMessage& w) {
    w.out = w.scalars.data;
    Bytes tail;
    for (auto& [f, bytes] : w.packed) {
        if (bytes.data.empty()) continue;
        tail.Varint(Tag(f->number, 2));
        tail.LengthPrefixed(bytes.data);
    }
    for (auto& [f, sub] : w.subs) {
        BuildOutput(*sub);
        tail.Varint(Tag(f->number, 2));
        tail.LengthPrefixed(sub->out);
    }
    w.out += tail.data;
}

// ---- splitting and reading wire data ---------------------------------------------------

struct Item {
    std::int32_t number;
    int wire;
    std::uint64_t value;     // varint or fixed
    std::string_view bytes;  // length-delimited
};

// Splits `data` into items; false on truncation, bad lengths, groups and wide tags.
bool Split(std::string_view data, std::vector<Item>& items) {
    Reader r{data.data(), data.data(), data.data() + data.size()};
    while (r.p < r.end) {
        std::uint64_t tag = 0;
        if (!r.Varint(tag) || tag > 0xFFFFFFFFull) return false;
        Item it{static_cast<std::int32_t>(tag >> 3), static_cast<int>(tag & 7), 0, {}};
        std::uint32_t u32 = 0;
        switch (it.wire) {
            case 0: if (!r.Varint(it.value)) return false; break;
            case 1: if (!r.Fixed64(it.value)) return false; break;
            case 5: if (!r.Fixed32(u32)) return false; it.value = u32; break;
            case 2: {
                std::uint64_t len = 0;
                if (!r.Varint(len) || len > r.Left()) return false;
                it.bytes = std::string_view(r.p, static_cast<size_t>(len));
                r.p += len;
                break;
            }
            default: return false;
        }
        items.push_back(it);
    }
    return true;
}

bool IsNumeric(int type) { return pb::IsPackable(type); }

// The numbers of a packed run of the field's type; false if the run is malformed.
bool ReadRun(const Field& f, std::string_view run, std::vector<std::uint64_t>& out) {
    Reader r{run.data(), run.data(), run.data() + run.size()};
    int wire = WireOf(f.type);
    while (r.p < r.end) {
        std::uint64_t v = 0;
        std::uint32_t u32 = 0;
        if (wire == 0 && !r.Varint(v)) return false;
        if (wire == 1 && !r.Fixed64(v)) return false;
        if (wire == 5) {
            if (!r.Fixed32(u32)) return false;
            v = u32;
        }
        out.push_back(v);
    }
    return true;
}

// The number an item carries for a numeric field (its wire type is not checked).
std::uint64_t NumberOf(const Item& it) { return it.value; }

double RealOf(const Field& f, std::uint64_t v) {
    if (f.type == 1) { double d; std::memcpy(&d, &v, 8); return d; }
    if (f.type == 2) { float x; auto u = static_cast<std::uint32_t>(v); std::memcpy(&x, &u, 4); return x; }
    return 0;
}

// Normalises a raw number to the form the getters read: sign-extended or zigzag-decoded.
std::uint64_t Normal(const Field& f, std::uint64_t v) {
    switch (f.type) {
        case 5: case 15: case 14: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
        case 13: case 7: return static_cast<std::uint32_t>(v);
        case 17: { auto w = static_cast<std::uint32_t>(v); return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>((w >> 1) ^ (~(w & 1) + 1)))); }
        case 18: return (v >> 1) ^ (~(v & 1) + 1);
        case 8: return v != 0;
        default: return v;
    }
}

std::unique_ptr<ReadMessage> Read(Env& env, const Message& type, std::string_view data, int depth);

// Fills a read message; false if the bytes cannot be split.
bool Fill(ReadMessage& m, std::string_view data, int depth) {
    if (depth > 100) return false;
    std::vector<Item> items;
    if (!Split(data, items)) return false;
    for (const Item& it : items) {
        auto found = m.type->byNumber.find(it.number);
        if (found == m.type->byNumber.end()) continue;
        const Field& f = *found->second;
        auto& values = m.values[&f];
        if (f.type == 9 || f.type == 12 || f.type == 11) {
            if (it.wire != 2) {
                m.env->lastError = "wrong wire type for field " + f.name;
                continue;
            }
            Value v;
            if (f.type == 11) {
                if (!f.message) continue;
                v.message = Read(*m.env, *f.message, it.bytes, depth + 1);
                if (!v.message) {
                    m.env->lastError = "bad sub-message for field " + f.name;
                    continue;
                }
            } else {
                v.text = std::string(it.bytes);
            }
            if (!f.Repeats()) values.clear();
            values.push_back(std::move(v));
            continue;
        }
        if (!IsNumeric(f.type)) continue;
        std::vector<std::uint64_t> numbers;
        if (it.wire == 2) {
            if (!ReadRun(f, it.bytes, numbers)) {
                m.env->lastError = "bad packed run for field " + f.name;
                continue;
            }
        } else {
            numbers.push_back(NumberOf(it));
        }
        if (!f.Repeats() && !numbers.empty()) {
            values.clear();
            numbers.erase(numbers.begin(), numbers.end() - 1);
        }
        for (std::uint64_t n : numbers) {
            Value v;
            v.integer = Normal(f, n);
            v.real = RealOf(f, n);
            values.push_back(std::move(v));
        }
    }
    return true;
}

std::unique_ptr<ReadMessage> Read(Env& env, const Message& type, std::string_view data, int depth) {
    auto m = std::make_unique<ReadMessage>();
    m->env = &env;
    m->type = &type;
    if (!Fill(*m, data, depth)) return nullptr;
    return m;
}

void TrackRead(ReadMessage* m, Kind k = Kind::Read) {
    Track(m, k);
    for (auto& [field, values] : m->values)
        for (auto& v : values)
            if (v.message) TrackRead(v.message.get(), Kind::SubRead);
}

ReadMessage& EmptyOf(Env& env, const Message& type) {
    auto& slot = const_cast<Message&>(type).empty;
    if (!slot) {
        slot = Read(env, type, {}, 0);
        Track(slot.get(), Kind::SubRead);
    }
    return *slot;
}

// ---- Lua helpers ----------------------------------------------------------------------

// A Lua number as a 64-bit integer: truncated toward zero, saturated at the ends of the range.
std::int64_t ToInt64(double x) {
    if (!(x == x)) return 0;
    if (x >= 9223372036854775807.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(x);
}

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
        lua_Integer n = luaL_checkinteger(L, index + 1);
        if (!p && n != 0) pb::Raise("userdata " + std::to_string(index) + " is nil");
        if (n < 0) pb::RaiseArg(index + 1, "length must not be negative");
        return {p ? p : "", static_cast<size_t>(n)};
    }
    pb::Raise("userdata " + std::to_string(index) + " is nil");
}

void PushBits(lua_State* L, std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    lua_pushlstring(L, b, 8);
}

std::uint64_t BitsOf(std::string_view s) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    return v;
}

void PushLud(lua_State* L, std::uint64_t v) {
    lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(v))));
}

// ---- environment ----------------------------------------------------------------------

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
        if (lua_isnoneornil(L, 3)) {
            lua_pushboolean(L, m != nullptr);
            return 1;
        }
        const Field* f = m ? m->Named(Text(L, 3)) : nullptr;
        lua_pushinteger(L, f ? CodeOf(*f) : 0);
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

// ---- read messages --------------------------------------------------------------------

int RNew(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        const Message* type = MessageArg(L, env);
        if (!type) return 0;
        auto m = Read(*env, *type, Data(L, 3), 0);
        if (!m) {
            env->lastError = "rmessage decode context error";
            return 0;
        }
        TrackRead(m.get());
        lua_pushlightuserdata(L, m.release());
        return 1;
    });
}

int RDelete(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* m = Handle<ReadMessage>(L, 1, Kind::Read);
        if (m->collected) pb::Raise("argument 1 belongs to the collector and is freed with it");
        UntrackRead(m);
        delete m;
        return 0;
    });
}

// The field and the value at the index, or null for an absent field (default) .
struct Got {
    const Field* field;
    const Value* value;
};

Got Get(lua_State* L, bool indexed) {
    auto* m = Handle<ReadMessage>(L, 1, Kind::SubRead);
    const Field* f = m->type->Named(Text(L, 2));
    if (!f) {
        m->env->lastError = "Invalid key " + std::string(Text(L, 2));
        return {nullptr, nullptr};
    }
    lua_Integer index = indexed ? luaL_optinteger(L, 3, 0) : 0;
    auto it = m->values.find(f);
    if (it == m->values.end() || it->second.empty()) return {f, nullptr};
    if (!f->Repeats()) return {f, &it->second.back()};
    if (index < 0 || static_cast<size_t>(index) >= it->second.size()) return {f, nullptr};
    return {f, &it->second[static_cast<size_t>(index)]};
}

std::uint64_t IntegerOf(const Got& g) { return g.value ? g.value->integer : g.field ? g.field->integer : 0; }

int RInteger(lua_State* L) {
    return pb::Guard(L, [&] {
        Got g = Get(L, true);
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
        if (!g.field) {
            lua_pushliteral(L, "");
            return 1;
        }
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
            m->env->lastError = "Invalid key for sub-message";
            lua_pushlightuserdata(L, nullptr);
            return 1;
        }
        lua_pushlightuserdata(L, g.value && g.value->message ? g.value->message.get() : &EmptyOf(*m->env, *g.field->message));
        return 1;
    });
}
int RSize(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* m = Handle<ReadMessage>(L, 1, Kind::SubRead);
        const Field* f = m->type->Named(Text(L, 2));
        auto it = f ? m->values.find(f) : m->values.end();
        size_t n = it == m->values.end() ? 0 : it->second.size();
        if (f && !f->Repeats() && n > 1) n = 1;
        lua_pushinteger(L, static_cast<lua_Integer>(n));
        return 1;
    });
}

// ---- write messages -------------------------------------------------------------------

int WNew(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        const Message* type = MessageArg(L, env);
        if (!type) return 0;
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
        if (lua_type(L, 1) == LUA_TLIGHTUSERDATA && !lua_touserdata(L, 1)) return 0;
        auto* w = Handle<WriteMessage>(L, 1, Kind::Write);
        UntrackWrite(w);
        delete w;
        return 0;
    });
}

const Field* WField(lua_State* L, WriteMessage*& w) {
    w = Handle<WriteMessage>(L, 1, Kind::SubWrite);
    const Field* f = w->type->Named(Text(L, 2));
    if (!f) w->env->lastError = "Invalid key " + std::string(Text(L, 2));
    return f;
}

int WInteger(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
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
        PutNumber(*w, *f, 0, x, x == f->real);
        return 0;
    });
}

int WString(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        std::string_view s = Text(L, 3);
        if (!f) pb::Raise("Write string error : " + std::string(s));
        if (f->type == 14) {
            if (!f->enumType) pb::Raise("Write string error : " + std::string(s));
            auto it = f->enumType->byName.find(std::string(s));
            if (it == f->enumType->byName.end()) pb::Raise("Write string error : " + std::string(s));
            auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->second));
            PutNumber(*w, *f, v, 0, it->second == f->enumNumber);
            return 0;
        }
        if (f->type != 9 && f->type != 12) pb::Raise("Write string error : " + std::string(s));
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
            lua_pushlightuserdata(L, nullptr);
            return 1;
        }
        auto sub = std::make_unique<WriteMessage>();
        sub->env = w->env;
        sub->type = f->message;
        Track(sub.get(), Kind::SubWrite);
        lua_pushlightuserdata(L, sub.get());
        w->subs.emplace_back(f, std::move(sub));
        return 1;
    });
}

int WInt32(lua_State* L) {
    return pb::Guard(L, [&] {
        WriteMessage* w = nullptr;
        const Field* f = WField(L, w);
        if (lua_type(L, 3) != LUA_TLIGHTUSERDATA) pb::Raise("Need a lightuserdata for int32");
        auto v = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lua_touserdata(L, 3)));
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
            lua_pushvalue(L, 3);
            pb::Raise(std::string("negative number : ") + lua_tostring(L, -1) + " passed to unsigned field");
        }
        auto v = x >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(x);
        if (f && f->type == 13) v = static_cast<std::uint32_t>(v);
        if (f) PutNumber(*w, *f, v, 0, v == f->integer);
        return 0;
    });
}

int WBuffer(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* w = Handle<WriteMessage>(L, 1, Kind::SubWrite);
        BuildOutput(*w);
        lua_pushlightuserdata(L, w->out.data());
        lua_pushinteger(L, static_cast<lua_Integer>(w->out.size()));
        return 2;
    });
}

int WBufferString(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* w = Handle<WriteMessage>(L, 1, Kind::SubWrite);
        BuildOutput(*w);
        lua_pushlstring(L, w->out.data(), w->out.size());
        return 1;
    });
}

// ---- decode into a table --------------------------------------------------------------

void PushNumber(lua_State* L, const Field& f, std::uint64_t raw) {
    std::uint64_t v = Normal(f, raw);
    switch (f.type) {
        case 1: case 2: lua_pushnumber(L, RealOf(f, raw)); break;
        case 8: lua_pushboolean(L, v != 0); break;
        case 5: case 17: lua_pushinteger(L, static_cast<std::int32_t>(v)); break;
        case 6: case 16: PushBits(L, v); break;
        case 7: case 15: PushLud(L, v); break;
        case 3: case 18: lua_pushnumber(L, static_cast<double>(static_cast<std::int64_t>(v))); break;
        case 13: case 4: lua_pushnumber(L, static_cast<double>(v)); break;
        default: lua_pushnil(L);
    }
}

// Pushes the value of a numeric field, or nothing (false) for an unknown enum number.
bool PushScalar(lua_State* L, const Field& f, std::uint64_t raw) {
    if (f.type == 14) {
        const std::string* name = f.enumType ? f.enumType->NameOf(static_cast<std::int32_t>(raw)) : nullptr;
        if (!name) return false;
        lua_pushlstring(L, name->data(), name->size());
        return true;
    }
    PushNumber(L, f, raw);
    return true;
}

bool DecodeInto(lua_State* L, Env& env, int cb, int target, const Message& type, std::string_view data) {
    std::vector<Item> items;
    if (!Split(data, items)) {
        env.lastError = "decode context error";
        return false;
    }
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
                fresh = !lua_istable(L, -1);
                if (fresh) lua_pop(L, 1);
            }
            if (fresh) {
                lua_newtable(L);
                lua_pushvalue(L, -1);
                lua_setfield(L, target, f.name.c_str());
            }
            array = lua_gettop(L);
        }
        auto put = [&]() {  // stores the value on top
            if (array) lua_rawseti(L, array, static_cast<int>(lua_objlen(L, array)) + 1);
            else lua_setfield(L, target, f.name.c_str());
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
                for (std::uint64_t n : numbers)
                    if (PushScalar(L, f, n)) put();
            } else if (PushScalar(L, f, it.value)) {
                put();
            }
        }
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

// ---- patterns ---------------------------------------------------------------------------

bool FitsLetter(const Field& f, char c) {
    if (f.Repeats()) return c == 'a';
    switch (f.type) {
        case 9: case 12: case 11: return c == 's';
        case 1: case 2: return c == 'F' || c == 'f';
        case 14: return c == 'd' || c == 'D' || c == 'h' || c == 'c';
        default: return c != 's' && c != 'a' && c != 'F' && c != 'f';
    }
}

int PatternNew(lua_State* L) {
    return pb::Guard(L, [&] {
        Env* env = Handle<Env>(L, 1, Kind::Env);
        std::string message(Text(L, 2));
        std::string format(Text(L, 3));
        auto fail = [&](const char* why) {
            env->lastError = why;
            pb::Raise("create patten " + message + " (" + format + ") failed");
        };
        const Message* type = env->FindMessage(message);
        if (!type) fail("Pattern new can't find proto");
        if (format.empty() || format[0] != '@') fail("Pattern @new use an invalid ctype");
        auto pat = std::make_unique<Pattern>();
        pat->env = env;
        pat->type = type;
        size_t i = 1;
        while (i < format.size()) {
            while (i < format.size() && format[i] == ' ') ++i;
            if (i >= format.size()) break;
            size_t space = format.find(' ', i);
            if (space == std::string::npos) fail("Pattern @new use an invalid ctype");
            std::string name = format.substr(i, space - i);
            i = space + 1;
            if (i + 1 >= format.size() + 1 || format[i] != '%' || i + 1 >= format.size()) fail("Pattern @new use an invalid ctype");
            char letter = format[i + 1];
            i += 2;
            const Field* f = type->Named(name);
            if (!f) fail("Pattern @new query none exist field");
            if (std::string_view("dDFfsahc").find(letter) == std::string_view::npos) fail("Pattern @new use an invalid ctype");
            if (!FitsLetter(*f, letter)) fail("Pattern @new ctype check error");
            pat->fields.push_back(f);
        }
        Track(pat.get(), Kind::Pattern);
        lua_pushlightuserdata(L, pat.release());
        return 1;
    });
}

int PatternDelete(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* p = Handle<Pattern>(L, 1, Kind::Pattern);
        if (p->collected) pb::Raise("argument 1 belongs to the collector and is freed with it");
        Untrack(p);
        delete p;
        return 0;
    });
}

int PatternSize(lua_State* L) {
    return pb::Guard(L, [&] {
        std::string_view f = Text(L, 1);
        lua_Integer size = 0;
        for (char c : f) {
            switch (c) {
                case 'b': case 'i': case 'p': size += 4; break;
                case 'r': case 'x': case 'u': case 'd': size += 8; break;
                case 's': case 'm': size += static_cast<lua_Integer>(sizeof(void*) + sizeof(void*)); break;
                default: size += 64;
            }
        }
        lua_pushinteger(L, size);
        return 1;
    });
}

// Writes one pattern value (the Lua value at `index`, letter `c`) of field `f`.
void PackValue(lua_State* L, Bytes& out, Bytes* run, const Field& f, char c, int index) {
    std::uint64_t v = 0;
    double real = 0;
    switch (c) {
        case 'i': v = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(ToInt64(luaL_checknumber(L, index))))); break;
        case 'u': {
            double x = luaL_checknumber(L, index);
            v = x < 0 ? static_cast<std::uint64_t>(ToInt64(x)) : x >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(x);
            break;
        }
        case 'd': v = static_cast<std::uint64_t>(ToInt64(luaL_checknumber(L, index))); break;
        case 'r': real = luaL_checknumber(L, index); break;
        case 'b': v = lua_toboolean(L, index) ? 1 : 0; break;
        case 'p': v = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lua_touserdata(L, index))); break;
        case 'x': {
            size_t n = 0;
            const char* s = luaL_checklstring(L, index, &n);
            if (n < 8) pb::Raise("Need an 8 length string for int64");
            v = BitsOf(std::string_view(s, 8));
            break;
        }
        case 's': case 'm': {
            std::string_view s;
            if (c == 'm' && lua_istable(L, index)) {
                lua_rawgeti(L, index, 1);
                lua_rawgeti(L, index, 2);
                const char* p = static_cast<const char*>(lua_touserdata(L, -2));
                lua_Integer n = lua_tointeger(L, -1);
                lua_pop(L, 2);
                if (!p && n) pb::Raise("bad sub-message table");
                s = std::string_view(p ? p : "", static_cast<size_t>(n < 0 ? 0 : n));
            } else {
                size_t n = 0;
                const char* p = luaL_checklstring(L, index, &n);
                s = std::string_view(p, n);
            }
            if (f.label == Optional && ((f.type == 9 && s == f.text) || (f.type == 12 && s.empty()))) return;
            out.Varint(Tag(f.number, 2));
            out.LengthPrefixed(s);
            return;
        }
        default: break;
    }
    if (f.type == 1 || f.type == 2) {
        if (c != 'r') real = static_cast<double>(static_cast<std::int64_t>(v));
    } else if (c == 'r') {
        v = static_cast<std::uint64_t>(ToInt64(real));
    }
    if (run) {
        WriteNumber(*run, f, v, real);
        return;
    }
    bool isDefault = (f.type == 1 || f.type == 2) ? real == f.real : v == f.integer;
    if (f.label == Optional && isDefault) return;
    out.Varint(Tag(f.number, WireOf(f.type)));
    WriteNumber(out, f, v, real);
}

int PatternPack(lua_State* L) {
    return pb::Guard(L, [&] {
        auto* pat = Handle<Pattern>(L, 1, Kind::Pattern);
        std::string_view letters = Text(L, 2);
        if (letters.size() != pat->fields.size()) pb::Raise("pattern format does not match its fields");
        // Fields go out in ascending field-number order.
        std::vector<size_t> order(pat->fields.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pat->fields[a]->number < pat->fields[b]->number; });
        Bytes out;
        for (size_t k : order) {
            const Field& f = *pat->fields[k];
            char c = letters[k];
            int index = 4 + static_cast<int>(k);
            if (c >= 'A' && c <= 'Z') {
                if (!lua_istable(L, index)) pb::Raise("need table for array type");
                char e = static_cast<char>(c - 'A' + 'a');
                size_t n = lua_objlen(L, index);
                Bytes run;
                for (size_t i = 1; i <= n; ++i) {
                    lua_rawgeti(L, index, static_cast<int>(i));
                    PackValue(L, out, f.label == Packed && IsNumeric(f.type) ? &run : nullptr, f, e, lua_gettop(L));
                    lua_pop(L, 1);
                }
                if (!run.data.empty()) {
                    out.Varint(Tag(f.number, 2));
                    out.LengthPrefixed(run.data);
                }
            } else {
                PackValue(L, out, nullptr, f, c, index);
            }
        }
        lua_pushlstring(L, out.data.data(), out.data.size());
        return 1;
    });
}

// Pushes one pattern value of letter `c` from a raw number, or the field's default.
void PushPatternNumber(lua_State* L, const Field& f, char c, const std::uint64_t* raw) {
    std::uint64_t v = raw ? Normal(f, *raw) : f.integer;
    double real = raw ? RealOf(f, *raw) : f.real;
    switch (c) {
        case 'i': lua_pushinteger(L, static_cast<std::int32_t>(v)); break;
        case 'u': lua_pushnumber(L, static_cast<double>(v)); break;
        case 'd': lua_pushnumber(L, static_cast<double>(static_cast<std::int64_t>(v))); break;
        case 'r': lua_pushnumber(L, real); break;
        case 'b': lua_pushboolean(L, v != 0); break;
        case 'p': PushLud(L, v); break;
        case 'x': PushBits(L, v); break;
        default: lua_pushnil(L);
    }
}

int PatternUnpack(lua_State* L) {
    pb::Error caught;
    bool failed = false;
    int results = 0;
    try {
        auto* pat = Handle<Pattern>(L, 1, Kind::Pattern);
        std::string_view letters = Text(L, 2);
        if (letters.size() != pat->fields.size()) pb::Raise("pattern format does not match its fields");
        int t4 = lua_type(L, 4);
        if (t4 != LUA_TSTRING && t4 != LUA_TLIGHTUSERDATA && t4 != LUA_TUSERDATA) pb::Raise("Need a userdata");
        std::string_view data = Data(L, 4);
        std::vector<Item> items;
        if (!Split(data, items)) return 0;
        lua_checkstack(L, static_cast<int>(letters.size()) + 8);
        for (size_t k = 0; k < pat->fields.size(); ++k) {
            const Field& f = *pat->fields[k];
            char c = letters[k];
            bool array = c >= 'A' && c <= 'Z';
            char e = array ? static_cast<char>(c - 'A' + 'a') : c;
            if (array) lua_newtable(L);
            bool present = false;
            for (const Item& it : items) {
                if (it.number != f.number) continue;
                if (e == 's' || e == 'm') {
                    if (it.wire != 2) return 0;
                    if (e == 'm') {
                        lua_createtable(L, 2, 0);
                        lua_pushlightuserdata(L, const_cast<char*>(it.bytes.data()));
                        lua_rawseti(L, -2, 1);
                        lua_pushinteger(L, static_cast<lua_Integer>(it.bytes.size()));
                        lua_rawseti(L, -2, 2);
                    } else {
                        lua_pushlstring(L, it.bytes.data(), it.bytes.size());
                    }
                    if (array) lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
                    else if (present) lua_replace(L, -2);
                    present = true;
                    continue;
                }
                std::vector<std::uint64_t> numbers;
                if (it.wire == 2) {
                    if (!ReadRun(f, it.bytes, numbers)) return 0;
                } else {
                    numbers.push_back(it.value);
                }
                for (std::uint64_t n : numbers) {
                    PushPatternNumber(L, f, e, &n);
                    if (array) lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
                    else if (present) lua_replace(L, -2);
                    present = true;
                }
            }
            if (!array && !present) {
                if (e == 's') {
                    const std::string& d = f.type == 9 ? f.text : std::string();
                    lua_pushlstring(L, d.data(), d.size());
                } else if (e == 'm') {
                    lua_createtable(L, 2, 0);
                    lua_pushlightuserdata(L, nullptr);
                    lua_rawseti(L, -2, 1);
                    lua_pushinteger(L, 0);
                    lua_rawseti(L, -2, 2);
                } else {
                    PushPatternNumber(L, f, e, nullptr);
                }
            }
            ++results;
        }
    } catch (pb::Error& e) {
        caught = std::move(e);
        failed = true;
    } catch (const std::bad_alloc&) {
        caught = pb::Error{pb::Error::Plain, 0, "out of memory"};
        failed = true;
    } catch (const std::exception& e) {
        caught = pb::Error{pb::Error::Plain, 0, e.what()};
        failed = true;
    }
    if (failed) return pb::ThrowCaught(L, caught);
    return results;
}

// ---- the collector ---------------------------------------------------------------------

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

}  // namespace
}  // namespace brimble::script::detail::pbc

namespace brimble::script::detail {

int OpenProtobufC(lua_State* L) {
    using namespace pbc;
    const luaL_Reg functions[] = {
        {"_env_new", &EnvNew}, {"_env_register", &EnvRegister}, {"_env_type", &EnvType},
        {"_env_enum_id", &EnvEnumId}, {"_last_error", &LastError},
        {"_rmessage_new", &RNew}, {"_rmessage_delete", &RDelete}, {"_rmessage_integer", &RInteger},
        {"_rmessage_int32", &RInt32}, {"_rmessage_int64", &RInt64}, {"_rmessage_int52", &RInt52},
        {"_rmessage_uint52", &RUInt52}, {"_rmessage_real", &RReal}, {"_rmessage_string", &RString},
        {"_rmessage_message", &RMessage}, {"_rmessage_size", &RSize},
        {"_wmessage_new", &WNew}, {"_wmessage_delete", &WDelete}, {"_wmessage_integer", &WInteger},
        {"_wmessage_real", &WReal}, {"_wmessage_string", &WString}, {"_wmessage_message", &WMessage},
        {"_wmessage_int32", &WInt32}, {"_wmessage_int64", &WInt64}, {"_wmessage_int52", &WInt52},
        {"_wmessage_uint52", &WUInt52}, {"_wmessage_buffer", &WBuffer}, {"_wmessage_buffer_string", &WBufferString},
        {"_pattern_new", &PatternNew}, {"_pattern_delete", &PatternDelete}, {"_pattern_size", &PatternSize},
        {"_pattern_pack", &PatternPack}, {"_pattern_unpack", &PatternUnpack},
        {"_decode", &Decode}, {"_gc", &Gc}, {"_add_pattern", &AddPattern}, {"_add_rmessage", &AddRMessage},
        {nullptr, nullptr}};
    // Registered the 5.1 way: package.loaded["protobuf.c"] and the global protobuf.c.
    luaL_register(L, "protobuf.c", functions);
    return 1;
}

}  // namespace brimble::script::detail
