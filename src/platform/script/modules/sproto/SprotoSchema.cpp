// Loading a compiled schema. The schema binary is itself a message of a fixed meta-schema:
//
//   group     types 0 : *type, protocols 1 : *protocol     (top level, not length-prefixed)
//   type      name 0 : string, fields 1 : *field
//   field     name 0 : string, buildin 1 : integer (0 integer, 1 boolean, 2 string, 3 double;
//             absent: struct), type 2 : integer (decimal digits, 1 for binary, or the struct's
//             type index), tag 3, array 4 : boolean, key 5 : integer, map 6 : boolean
//   protocol  name 0 : string, tag 1, request 2 : type index, response 3 : type index,
//             confirm 4 : boolean ("response nil")
//
// Every record is checked before anything is kept; any fault refuses the whole binary.
#include "platform/script/modules/sproto/SprotoSchema.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/script/modules/sproto/SprotoWire.h"

namespace brimble::script::sproto {
namespace {

size_t CountElements(const uint8_t* p, size_t size) {
    size_t n = 0;
    if (!ForEachElement(p, size, [&](const uint8_t*, size_t) { return ++n, true; })) return SIZE_MAX;
    return n;
}

bool LoadField(const uint8_t* p, size_t size, size_t typeCount, Field& field) {
    StructReader r;
    if (!r.Open(p, size)) return false;
    Entry e;
    if (r.Next(e) != 1 || e.tag != 0 || !e.data) return false;
    field.name.assign(reinterpret_cast<const char*>(e.blob), e.size);
    bool hasBuildin = false, hasExtra = false;
    int extra = 0;
    for (int got; (got = r.Next(e)) != 0;) {
        if (got < 0 || e.data) return false;
        switch (e.tag) {
            case 1:
                if (e.value > 3) return false;
                hasBuildin = true;
                field.kind = static_cast<Kind>(e.value);
                break;
            case 2:
                hasExtra = true;
                extra = e.value;
                break;
            case 3: field.tag = e.value; break;
            case 4: field.array = e.value != 0; break;
            case 5: field.key = e.value; break;
            case 6: field.map = e.value != 0; break;
            default: return false;
        }
    }
    if (field.tag < 0) return false;
    if (!hasBuildin) {
        // A struct: the extra attribute is the type index, and it is required.
        if (!hasExtra || static_cast<size_t>(extra) >= typeCount) return false;
        field.kind = Kind::Struct;
        field.typeIndex = extra;
    } else if (hasExtra) {
        switch (field.kind) {
            case Kind::Integer:
                // 10^18 is the largest scale a 64-bit integer holds.
                if (extra > 18) return false;
                field.precision = extra;
                field.scale = 1;
                for (int i = 0; i < extra; ++i) field.scale *= 10;
                break;
            case Kind::String:
                if (extra > 1) return false;
                field.binary = extra == 1;
                break;
            default: return false;  // boolean and double take no extra attribute
        }
    }
    // Keys and maps only make sense on arrays of structs.
    if ((field.key >= 0 || field.map) && !(field.kind == Kind::Struct && field.array)) return false;
    return true;
}

bool LoadType(const uint8_t* p, size_t size, size_t typeCount, Type& type) {
    StructReader r;
    if (!r.Open(p, size) || r.Count() < 1 || r.Count() > 2 || !r.AllData()) return false;
    Entry e;
    if (r.Next(e) != 1) return false;
    type.name.assign(reinterpret_cast<const char*>(e.blob), e.size);
    if (r.Count() == 1) return true;
    if (r.Next(e) != 1) return false;
    size_t n = CountElements(e.blob, e.size);
    if (n == SIZE_MAX) return false;
    type.fields.reserve(n);
    return ForEachElement(e.blob, e.size, [&](const uint8_t* fp, size_t fs) {
        Field& field = type.fields.emplace_back();
        if (!LoadField(fp, fs, typeCount, field)) return false;
        // Tags strictly ascending.
        return type.fields.size() == 1 || type.fields[type.fields.size() - 2].tag < field.tag;
    });
}

bool LoadProtocol(const uint8_t* p, size_t size, const std::vector<Type>& types, Protocol& protocol) {
    StructReader r;
    if (!r.Open(p, size)) return false;
    Entry e;
    if (r.Next(e) != 1 || e.tag != 0 || !e.data) return false;
    protocol.name.assign(reinterpret_cast<const char*>(e.blob), e.size);
    bool hasTag = false;
    for (int got; (got = r.Next(e)) != 0;) {
        if (got < 0 || e.data) return false;
        switch (e.tag) {
            case 1:
                hasTag = true;
                protocol.tag = e.value;
                break;
            case 2:
            case 3:
                if (static_cast<size_t>(e.value) >= types.size()) return false;
                (e.tag == 2 ? protocol.request : protocol.response) = &types[e.value];
                break;
            case 4: protocol.confirm = e.value != 0; break;
            default: return false;
        }
    }
    return hasTag;
}

// Links struct fields to their types and works out the lookup and sizing facts of each type.
bool Link(Schema& schema) {
    for (Type& type : schema.types) {
        int previous = -1;
        bool contiguous = true;
        type.maxEntries = 0;
        for (Field& field : type.fields) {
            if (field.tag != previous + 1) {
                ++type.maxEntries;  // room for a skip entry before this field
                if (previous >= 0) contiguous = false;
            }
            ++type.maxEntries;
            previous = field.tag;
            if (field.kind != Kind::Struct) continue;
            field.type = &schema.types[field.typeIndex];
            if (field.map) {
                if (field.type->fields.size() < 2) return false;
                field.keyField = &field.type->fields[0];
                field.valueField = &field.type->fields[1];
            } else if (field.key >= 0) {
                field.keyField = field.type->Find(field.key);  // may be missing: decoding says so
            }
        }
        type.base = contiguous && !type.fields.empty() ? type.fields.front().tag : -1;
    }
    return true;
}

struct LiveTable {
    std::mutex mutex;
    std::unordered_set<const Schema*> schemas;
    std::map<uintptr_t, const Schema*> typeArrays;  // start of each schema's type array
};

LiveTable& Live() {
    static LiveTable* table = new LiveTable();  // outlives every state, never torn down
    return *table;
}

// The element of a tag-sorted vector with exactly `tag`, or null.
template <class T>
const T* FindByTag(const std::vector<T>& items, int64_t tag) {
    auto it = std::lower_bound(items.begin(), items.end(), tag, [](const T& item, int64_t t) { return item.tag < t; });
    return it != items.end() && it->tag == tag ? &*it : nullptr;
}

// The first element named exactly `name`, or null.
template <class T>
const T* FindByName(const std::vector<T>& items, std::string_view name) {
    for (const T& item : items)
        if (item.name == name) return &item;
    return nullptr;
}

}  // namespace

const Field* Type::Find(int64_t tag) const {
    if (base >= 0) {
        int64_t i = tag - base;
        return i >= 0 && i < static_cast<int64_t>(fields.size()) ? &fields[static_cast<size_t>(i)] : nullptr;
    }
    return FindByTag(fields, tag);
}

const Type* Schema::FindType(std::string_view name) const { return FindByName(types, name); }
const Protocol* Schema::FindProtocol(int64_t tag) const { return FindByTag(protocols, tag); }
const Protocol* Schema::FindProtocol(std::string_view name) const { return FindByName(protocols, name); }

Schema* Schema::Load(const uint8_t* bytes, size_t size) {
    if (size < 4) return nullptr;
    StructReader group;
    if (!group.Open(bytes, size) || group.Count() > 2 || !group.AllData()) return nullptr;
    Entry typesEntry, protocolsEntry;
    bool hasTypes = group.Count() >= 1, hasProtocols = group.Count() == 2;
    if (hasTypes && group.Next(typesEntry) != 1) return nullptr;
    if (hasProtocols && group.Next(protocolsEntry) != 1) return nullptr;

    auto schema = std::make_unique<Schema>();
    if (hasTypes) {
        size_t n = CountElements(typesEntry.blob, typesEntry.size);
        if (n == SIZE_MAX) return nullptr;
        schema->types.resize(n);  // sized once: fields point into this array
        size_t i = 0;
        if (!ForEachElement(typesEntry.blob, typesEntry.size,
                            [&](const uint8_t* p, size_t s) { return LoadType(p, s, n, schema->types[i++]); }))
            return nullptr;
    }
    if (hasProtocols) {
        size_t n = CountElements(protocolsEntry.blob, protocolsEntry.size);
        if (n == SIZE_MAX) return nullptr;
        schema->protocols.reserve(n);
        if (!ForEachElement(protocolsEntry.blob, protocolsEntry.size, [&](const uint8_t* p, size_t s) {
                return LoadProtocol(p, s, schema->types, schema->protocols.emplace_back());
            }))
            return nullptr;
        // Lookups by tag search by halves; keep the order even if the binary did not.
        std::stable_sort(schema->protocols.begin(), schema->protocols.end(),
                         [](const Protocol& a, const Protocol& b) { return a.tag < b.tag; });
    }
    if (!Link(*schema)) return nullptr;
    return schema.release();
}

void Register(Schema* schema) {
    LiveTable& live = Live();
    std::lock_guard lock(live.mutex);
    live.schemas.insert(schema);
    try {
        if (!schema->types.empty()) live.typeArrays[reinterpret_cast<uintptr_t>(schema->types.data())] = schema;
    } catch (...) {
        live.schemas.erase(schema);
        throw;
    }
}

bool Destroy(const void* pointer) {
    LiveTable& live = Live();
    const Schema* schema = nullptr;
    {
        std::lock_guard lock(live.mutex);
        auto it = live.schemas.find(static_cast<const Schema*>(pointer));
        if (it == live.schemas.end()) return false;
        schema = *it;
        live.schemas.erase(it);
        if (!schema->types.empty()) live.typeArrays.erase(reinterpret_cast<uintptr_t>(schema->types.data()));
    }
    delete schema;
    return true;
}

const Schema* LiveSchema(const void* pointer) {
    LiveTable& live = Live();
    std::lock_guard lock(live.mutex);
    auto it = live.schemas.find(static_cast<const Schema*>(pointer));
    return it == live.schemas.end() ? nullptr : *it;
}

const Type* LiveType(const void* pointer) {
    LiveTable& live = Live();
    auto address = reinterpret_cast<uintptr_t>(pointer);
    std::lock_guard lock(live.mutex);
    auto it = live.typeArrays.upper_bound(address);
    if (it == live.typeArrays.begin()) return nullptr;
    --it;
    const std::vector<Type>& types = it->second->types;
    uintptr_t offset = address - it->first;
    if (offset >= types.size() * sizeof(Type) || offset % sizeof(Type) != 0) return nullptr;
    return &types[offset / sizeof(Type)];
}

}  // namespace brimble::script::sproto
