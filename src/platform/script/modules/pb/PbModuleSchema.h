#pragma once
// Private to PbModule*.cpp: the type database of the `pb` module. Types are found by full
// name ("." + package + "." + name); fields by name and by number. Nothing is validated the
// way a descriptor pool would: names may be unresolved (an empty message type stands in),
// files may come in any order, and loading a type again merges into it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brimble::script::detail::pb {

struct Type;

// Hash and equality that let string-keyed maps be searched with a string_view.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct NameEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Protobuf's field type numbering, 0 when a descriptor gave none.
enum TypeId : int {
    kNone = 0,
    kDouble = 1,
    kFloat = 2,
    kInt64 = 3,
    kUInt64 = 4,
    kInt32 = 5,
    kFixed64 = 6,
    kFixed32 = 7,
    kBool = 8,
    kString = 9,
    kGroup = 10,
    kMessage = 11,
    kBytes = 12,
    kUInt32 = 13,
    kEnum = 14,
    kSFixed32 = 15,
    kSFixed64 = 16,
    kSInt32 = 17,
    kSInt64 = 18
};

struct Field {
    std::string name;
    std::int32_t number = 0;
    int typeId = kNone;
    Type* type = nullptr;  // message and enum fields; an enum value's own enum
    std::optional<std::string> defaultValue;
    bool repeated = false;
    bool packed = false;
    int oneof = 0;  // 1-based index into Type::oneofs, 0 for none
};

struct Type {
    enum Kind : std::uint8_t { Message, Enum, Map };
    std::string name;      // full name with the leading dot
    std::string basename;  // after the last dot
    Kind kind = Message;
    bool proto3 = false;
    bool dead = false;
    size_t index = 0;  // position in Database::order
    std::vector<std::string> oneofs;

    const Field* ByName(std::string_view n) const {
        auto it = byName.find(n);
        return it == byName.end() ? nullptr : it->second;
    }
    const Field* ByNumber(std::int32_t n) const {
        if (n >= 0 && static_cast<size_t>(n) < direct.size()) return direct[static_cast<size_t>(n)];
        auto it = byNumber.find(n);
        return it == byNumber.end() ? nullptr : it->second;
    }
    // Fields by ascending number (one per number).
    const std::vector<Field*>& Sorted() const { return sorted; }

    // Adds a field, replacing whatever had its name and whatever had its number.
    Field* Add(Field f);
    void Remove(const Field* f);
    void ClearFields();

private:
    void Rebuild();
    std::unordered_map<std::string, Field*, NameHash, NameEq> byName;
    std::map<std::int32_t, Field*> byNumber;
    std::vector<Field*> direct;  // numbers below 256
    std::vector<Field*> sorted;
    // Every field ever added: a field dropped from the maps stays alive while the database
    // does, so a walk that a script callback interrupts never holds a freed field.
    std::vector<std::unique_ptr<Field>> storage;
};

struct Database {
    // The live type of that full name, or null.
    Type* Find(std::string_view fullName) const;
    // The type of that name, created as an empty message if new; revived if dead.
    Type* Get(std::string_view fullName);
    std::vector<Type*> order;

private:
    std::unordered_map<std::string, std::unique_ptr<Type>, NameHash, NameEq> types;

public:
    Type* FindAny(std::string_view fullName) const {
        auto it = types.find(fullName);
        return it == types.end() ? nullptr : it->second.get();
    }
};

// Parses a serialized FileDescriptorSet into `db`. `offset` is 1-based: where reading
// stopped on success, where it failed otherwise (size + 1 when a definition could not be
// built). What was built before a failure stays.
struct LoadResult {
    bool ok;
    size_t offset;
};
LoadResult LoadDescriptorSet(Database& db, std::string_view data);

const char* TypeIdName(int typeId);  // "int32", ..., "group", "<unknown>"
int WireOf(int typeId);              // the wire type a value of that type uses; 6 for none
bool IsPackable(int typeId);         // numeric scalars and enums

}  // namespace brimble::script::detail::pb
