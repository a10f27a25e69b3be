// The `pb` module's type database and its lenient reader of serialized FileDescriptorSets.
#include "platform/script/modules/pb/PbModuleSchema.h"

#include <algorithm>

#include "platform/script/modules/pb/PbModule.h"

namespace brimble::script::detail::pb {

// Merges a field in by name and number. An existing field with both the same is overwritten in
// place, so pointers to it stay valid and see the new data. Otherwise a new Field is stored and
// takes over the name and the number, while the object it displaces stays in storage. The two
// lookups can then differ: with "a" = 1 followed by "a" = 2, ByName gives the new field and
// ByNumber(1) still gives the old one.
Field* Type::Add(Field f) {
    Field* target = nullptr;
    auto named = byName.find(f.name);
    if (named != byName.end() && named->second->number == f.number) {
        *named->second = std::move(f);  // the same field again: update it in place
        target = named->second;
    } else {
        storage.push_back(std::make_unique<Field>(std::move(f)));
        target = storage.back().get();
        if (named != byName.end())
            named->second = target;
        else
            byName.emplace(target->name, target);
    }
    // In the in-place case this matters too: another field may have taken the number since, and
    // this one takes it back.
    byNumber[target->number] = target;
    Rebuild();
    return target;
}

// Drops the field from a map only where that entry still points at it, so removing a displaced
// field cannot erase its successor. The object itself is not freed, which keeps outstanding
// pointers valid.
void Type::Remove(const Field* f) {
    auto named = byName.find(f->name);
    if (named != byName.end() && named->second == f) byName.erase(named);
    auto numbered = byNumber.find(f->number);
    if (numbered != byNumber.end() && numbered->second == f) byNumber.erase(numbered);
    Rebuild();
}

// Storage is left alone here, so fields that a caller still holds survive the clearing.
void Type::ClearFields() {
    byName.clear();
    byNumber.clear();
    oneofs.clear();
    Rebuild();
}

// Derives both lookup vectors from byNumber, which is ordered, so `sorted` comes out ascending.
// Anything that changes byNumber has to call this before the next ByNumber or Sorted.
void Type::Rebuild() {
    sorted.clear();
    direct.clear();
    for (auto& [number, field] : byNumber) {
        sorted.push_back(field);
        // Small numbers get a direct slot, with null in the gaps: fields 1 and 5 make `direct` six
        // long with slots 0, 2, 3 and 4 null. ByNumber trusts such a null without asking the map,
        // so no number below 256 may be left out here. Negative and larger numbers are found
        // through the map.
        if (number >= 0 && number < 256) {
            if (direct.size() <= static_cast<size_t>(number)) direct.resize(static_cast<size_t>(number) + 1, nullptr);
            direct[static_cast<size_t>(number)] = field;
        }
    }
}

// Hides dead types, which stay in the map; FindAny returns those as well.
Type* Database::Find(std::string_view fullName) const {
    Type* t = FindAny(fullName);
    return t && !t->dead ? t : nullptr;
}

Type* Database::Get(std::string_view fullName) {
    if (Type* t = FindAny(fullName)) {
        // Reviving keeps the same object with whatever fields it still has, so Type pointers held
        // by other fields remain good.
        t->dead = false;
        return t;
    }
    auto type = std::make_unique<Type>();
    type->name = std::string(fullName);
    // ".pkg.Outer.Item" gives the basename "Item"; a name without a dot is its own basename.
    auto dot = type->name.rfind('.');
    type->basename = dot == std::string::npos ? type->name : type->name.substr(dot + 1);
    type->index = order.size();
    // The raw pointer is taken before ownership moves into the map. The Type lives on the heap, so
    // a later rehash does not move it and `order` can keep plain pointers.
    Type* raw = type.get();
    types.emplace(raw->name, std::move(type));
    order.push_back(raw);
    return raw;
}

const char* TypeIdName(int typeId) {
    static const char* const names[] = {"<unknown>", "double",   "float",    "int64",  "uint64",  "int32", "fixed64",
                                        "fixed32",   "bool",     "string",   "group",  "message", "bytes", "uint32",
                                        "enum",      "sfixed32", "sfixed64", "sint32", "sint64"};
    // The table is indexed by type id, so its order has to follow TypeId. The range check covers
    // ids read from a descriptor, which can be any integer.
    return typeId >= 0 && typeId <= 18 ? names[typeId] : "<unknown>";
}

// Ids without a case of their own, the varint types and any unknown id, yield 0. kNone gives 6,
// which is no protobuf wire type and so matches no tag of a valid message.
int WireOf(int typeId) {
    switch (typeId) {
        case kDouble:
        case kFixed64:
        case kSFixed64: return 1;
        case kFloat:
        case kFixed32:
        case kSFixed32: return 5;
        case kString:
        case kBytes:
        case kMessage: return 2;
        case kGroup: return 3;
        case kNone: return 6;
        default: return 0;
    }
}

// Length-delimited types and groups cannot be packed, since a packed run holds bare values with
// nothing to separate such items. The upper bound rejects ids past the last known type.
bool IsPackable(int typeId) {
    return typeId != kNone && typeId != kString && typeId != kGroup && typeId != kMessage && typeId != kBytes &&
           typeId <= kSInt64;
}

namespace {

// What the reader keeps of the descriptor messages.
struct DField {
    std::optional<std::string> name, extendee, typeName, defaultValue;
    // oneofIndex starts at -1 because 0 is a valid index, that of the first oneof.
    std::int32_t number = 0, label = 0, type = 0, oneofIndex = -1;
    // Left empty when the descriptor does not state it, which MakeField needs to tell from an
    // explicit false.
    std::optional<bool> packed;
};
struct DEnumValue {
    std::optional<std::string> name;
    std::int32_t number = 0;
};
struct DEnum {
    std::optional<std::string> name;
    std::vector<DEnumValue> values;
};
struct DMessage {
    std::optional<std::string> name;
    std::vector<DField> fields, extensions;
    std::vector<DMessage> nested;
    std::vector<DEnum> enums;
    std::vector<std::string> oneofs;
    bool mapEntry = false;
};
struct DFile {
    std::string package;
    std::vector<DMessage> messages;
    std::vector<DEnum> enums;
    std::vector<DField> extensions;
    bool proto3 = false;
};

struct ParseFail {
    size_t offset;
};
// Thrown when a definition lacks a name it needs. It carries no offset, because building starts
// after the bytes have been read.
struct BuildFail {};

// Bounds the recursion of nested messages. The set is walked at depth 0, a file at 1 and a
// top-level message at 2; a message at depth 100 can still hold a name, but a field in it would be
// walked at 101 and fail.
constexpr int kMaxNesting = 100;

// Calls onField(number, wire, reader, valueOffset) for each member; a member the callback
// does not take (returns false) is skipped. Failures throw ParseFail with the offset of the
// value that could not be read.
template <typename F>
size_t Walk(Reader r, int depth, F&& onField) {
    // The reader is passed by value, so the caller's position does not move; nested data must
    // already have been cut out with Sub.
    if (depth > kMaxNesting) throw ParseFail{r.Offset()};
    for (;;) {
        std::uint64_t tag = 0;
        if (!r.Varint(tag)) return r.Offset();  // end of data, or a tag that does not end
        auto number = static_cast<std::uint32_t>(tag >> 3);
        int wire = static_cast<int>(tag & 7);
        size_t at = r.Offset();
        // The callback must leave `r` untouched when it returns false, because SkipValue then
        // reads the same value from its start.
        if (!onField(number, wire, r, at) && !SkipValue(r, wire, number)) throw ParseFail{at};
    }
}

Reader Sub(Reader& r, size_t at) {
    std::uint64_t len = 0;
    // The length is compared with what is left before any pointer is formed from it, so a huge
    // length cannot run past the end.
    if (!r.Varint(len) || len > r.Left()) throw ParseFail{at};
    // The nested reader keeps the outer base, so offsets reported from inside it still count from
    // the start of the whole input.
    Reader sub{r.base, r.p, r.p + len};
    r.p += len;
    return sub;
}

std::string Str(Reader& r, size_t at) {
    Reader s = Sub(r, at);
    return std::string(s.p, s.Left());
}

std::int32_t Int(Reader& r, size_t at) {
    std::uint64_t v = 0;
    if (!r.Varint(v)) throw ParseFail{at};
    // Keeps the low 32 bits. A negative int32 arrives as a 64-bit varint: -1 is sixty-four one
    // bits, which cut down to 0xFFFFFFFF and become -1 again.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// A boolean option of an options message (field `number`, a varint): set in `flag` (a bool
// or an optional one) when the message holds it, the last one winning; other fields are
// skipped.
template <typename Flag>
void ReadFlagOption(Reader options, int depth, std::uint32_t number, Flag& flag) {
    Walk(options, depth, [&](std::uint32_t on, int ow, Reader& oin, size_t oat) {
        if (on != number || ow != 0) return false;
        flag = Int(oin, oat) != 0;
        return true;
    });
}

DField ReadField(Reader r, int depth) {
    DField f;
    Walk(r, depth, [&](std::uint32_t n, int wire, Reader& in, size_t at) {
        // Wire type and number must both fit. A known number with an unexpected wire type is
        // skipped as unknown instead of being misread.
        if (wire == 2) {
            switch (n) {
                case 1: f.name = Str(in, at); return true;
                case 2: f.extendee = Str(in, at); return true;
                case 6: f.typeName = Str(in, at); return true;
                case 7: f.defaultValue = Str(in, at); return true;
                // Field 2 of the options is `packed`. If the options do not mention it, f.packed
                // stays empty.
                case 8: ReadFlagOption(Sub(in, at), depth + 1, 2, f.packed); return true;
                default: return false;
            }
        }
        if (wire == 0) {
            switch (n) {
                case 3: f.number = Int(in, at); return true;
                case 4: f.label = Int(in, at); return true;
                case 5: f.type = Int(in, at); return true;
                case 9: f.oneofIndex = Int(in, at); return true;
                default: return false;
            }
        }
        return false;
    });
    return f;
}

DEnum ReadEnum(Reader r, int depth) {
    DEnum e;
    Walk(r, depth, [&](std::uint32_t n, int wire, Reader& in, size_t at) {
        if (wire != 2) return false;
        if (n == 1) {
            e.name = Str(in, at);
            return true;
        }
        if (n == 2) {
            // A value without a number keeps 0; one without a name is still stored here and makes
            // the build fail later.
            DEnumValue v;
            Walk(Sub(in, at), depth + 1, [&](std::uint32_t vn, int vw, Reader& vin, size_t vat) {
                if (vn == 1 && vw == 2) {
                    v.name = Str(vin, vat);
                    return true;
                }
                if (vn == 2 && vw == 0) {
                    v.number = Int(vin, vat);
                    return true;
                }
                return false;
            });
            e.values.push_back(std::move(v));
            return true;
        }
        return false;
    });
    return e;
}

DMessage ReadMessage(Reader r, int depth) {
    DMessage m;
    Walk(r, depth, [&](std::uint32_t n, int wire, Reader& in, size_t at) {
        if (wire != 2) return false;
        switch (n) {
            case 1: m.name = Str(in, at); return true;
            case 2: m.fields.push_back(ReadField(Sub(in, at), depth + 1)); return true;
            case 3: m.nested.push_back(ReadMessage(Sub(in, at), depth + 1)); return true;
            case 4: m.enums.push_back(ReadEnum(Sub(in, at), depth + 1)); return true;
            case 6: m.extensions.push_back(ReadField(Sub(in, at), depth + 1)); return true;
            // Field 7 of the message options marks the entry type that protobuf generates for a
            // map field.
            case 7: ReadFlagOption(Sub(in, at), depth + 1, 7, m.mapEntry); return true;
            case 8: {
                std::string name;
                Walk(Sub(in, at), depth + 1, [&](std::uint32_t on, int ow, Reader& oin, size_t oat) {
                    if (on == 1 && ow == 2) {
                        name = Str(oin, oat);
                        return true;
                    }
                    return false;
                });
                // Pushed even when the name is missing, since fields refer to oneofs by position
                // and a dropped entry would shift the ones after it.
                m.oneofs.push_back(std::move(name));
                return true;
            }
            default: return false;
        }
    });
    return m;
}

// Collects the file before anything is built, because package and syntax may come after the
// messages that depend on them on the wire.
DFile ReadFile(Reader r) {
    DFile f;
    Walk(r, 1, [&](std::uint32_t n, int wire, Reader& in, size_t at) {
        if (wire != 2) return false;
        switch (n) {
            case 2: f.package = Str(in, at); return true;
            case 4: f.messages.push_back(ReadMessage(Sub(in, at), 2)); return true;
            case 5: f.enums.push_back(ReadEnum(Sub(in, at), 2)); return true;
            case 7: f.extensions.push_back(ReadField(Sub(in, at), 2)); return true;
            // Any other syntax string, or none, leaves the file with the non-proto3 defaults.
            case 12: f.proto3 = Str(in, at) == "proto3"; return true;
            default: return false;
        }
    });
    return f;
}

class Builder {
public:
    explicit Builder(Database& db) : m_db(db) {}

    void File(const DFile& file) {
        // Set before any field is made, as MakeField takes the default for packed from it.
        m_proto3 = file.proto3;
        // The prefix is empty or ".pkg", and callers add "." and the name, so full names start
        // with a dot either way: ".Msg" or ".pkg.Msg".
        std::string prefix = file.package.empty() ? std::string() : "." + file.package;
        for (const auto& e : file.enums) Enum(prefix, e);
        for (const auto& m : file.messages) Message(prefix, m);
        for (const auto& x : file.extensions) Extension(x);
    }

private:
    void Enum(const std::string& prefix, const DEnum& e) {
        if (!e.name) throw BuildFail{};
        Type* t = m_db.Get(prefix + "." + *e.name);
        t->kind = Type::Enum;
        for (const auto& v : e.values) {
            if (!v.name) throw BuildFail{};
            Field f;
            f.name = *v.name;
            f.number = v.number;
            // An enum value points back at its own enum and keeps typeId kNone. When two names
            // share a number, both are found by name, and the number leads to the one added last.
            f.type = t;
            t->Add(std::move(f));
        }
    }

    void Message(const std::string& prefix, const DMessage& m) {
        if (!m.name) throw BuildFail{};
        Type* t = m_db.Get(prefix + "." + *m.name);
        t->kind = m.mapEntry ? Type::Map : Type::Message;
        t->proto3 = m_proto3;
        // Loading a type again may lengthen the oneof list but does not shorten it, so indexes
        // held by fields from an earlier load stay in range.
        if (t->oneofs.size() < m.oneofs.size()) t->oneofs.resize(m.oneofs.size());
        for (size_t i = 0; i < m.oneofs.size(); ++i) t->oneofs[i] = m.oneofs[i];
        for (const auto& f : m.fields) t->Add(MakeField(f));
        for (const auto& x : m.extensions) Extension(x);
        // Passing t->name by reference is sound although the nested calls insert types, since Type
        // objects do not move. Fields may already refer to these nested types: MakeField created
        // placeholders, and Get now returns the same objects to be filled.
        for (const auto& e : m.enums) Enum(t->name, e);
        for (const auto& n : m.nested) Message(t->name, n);
    }

    void Extension(const DField& x) {
        if (!x.extendee) throw BuildFail{};
        Field f = MakeField(x);
        // The extendee is used exactly as written. If it is not loaded yet, Get creates an empty
        // message that its own definition later merges into.
        m_db.Get(*x.extendee)->Add(std::move(f));
    }

    Field MakeField(const DField& d) {
        if (!d.name) throw BuildFail{};
        Field f;
        f.name = *d.name;
        f.number = d.number;
        f.typeId = d.type;
        if (d.type == kMessage || d.type == kEnum) {
            if (!d.typeName) throw BuildFail{};
            // FindAny is tried first so that a mere reference to a dead type does not revive it,
            // which Get would do. Get serves here to create a placeholder for an unknown name.
            Type* ref = m_db.FindAny(*d.typeName);
            f.type = ref ? ref : m_db.Get(*d.typeName);
        }
        f.defaultValue = d.defaultValue;
        f.repeated = d.label == 3;
        // An explicit option wins; without one, repeated fields are packed in proto3 and unpacked
        // otherwise.
        f.packed = d.packed ? *d.packed : (m_proto3 && f.repeated);
        // Overrides the line above for types that have no packed form, such as a repeated string
        // in proto3.
        if (d.type == kString || d.type == kGroup || d.type == kMessage || d.type == kBytes) f.packed = false;
        // Moves to a 1-based index so that 0 can mean no oneof: descriptor index 0 becomes 1.
        f.oneof = d.oneofIndex >= 0 ? d.oneofIndex + 1 : 0;
        return f;
    }

    Database& m_db;
    bool m_proto3 = false;
};

}  // namespace

// Works in two passes. The whole input is read before the database is touched, so a parse failure
// changes nothing; a build failure keeps the types and fields added up to that point.
LoadResult LoadDescriptorSet(Database& db, std::string_view data) {
    Reader r{data.data(), data.data(), data.data() + data.size()};
    std::vector<DFile> files;
    size_t end = 0;
    try {
        end = Walk(r, 0, [&](std::uint32_t n, int wire, Reader& in, size_t at) {
            if (n != 1 || wire != 2) return false;
            files.push_back(ReadFile(Sub(in, at)));
            return true;
        });
    } catch (const ParseFail& fail) {
        return {false, fail.offset};
    }
    try {
        Builder builder(db);
        for (const auto& file : files) builder.File(file);
    } catch (const BuildFail&) {
        // One past the position after the last byte cannot be meant as a place in the data; it
        // marks a definition that was read but could not be built.
        return {false, data.size() + 1};
    }
    return {true, end};
}

}  // namespace brimble::script::detail::pb
