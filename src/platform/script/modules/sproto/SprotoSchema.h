#pragma once
// The schema model behind `sproto.core`: types with their fields and protocols, loaded from a
// compiled schema binary, and the process-wide table of live schema objects.
//
// A schema object belongs to no Lua state. It lives from Load until Destroy, and the scripts
// hold it (and the types inside it) as raw pointers. Every pointer coming back from a script is
// checked against the live table first, so a deleted schema or a foreign pointer is refused
// instead of read. Types sit in one array that never moves, so a type handle is stable for the
// schema's whole life and the same type always gives the same pointer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimble::script::sproto {

enum class Kind : uint8_t { Integer, Boolean, String, Double, Struct };

struct Type;

struct Field {
    std::string name;
    int tag = -1;
    Kind kind = Kind::Integer;
    bool array = false;
    bool binary = false;                // a string field holding bytes (the same on the wire)
    bool map = false;                   // two-field map: element's first field is the key, second the value
    int key = -1;                       // main index: tag of the key field in the element type, or -1
    int precision = -1;                 // decimal digits of an integer(n) field, or -1
    int64_t scale = 1;                  // 10^precision
    int typeIndex = -1;                 // struct fields: index of the type in the schema
    const Type* type = nullptr;         // struct fields: the element type
    const Field* keyField = nullptr;    // main-index or two-field map: the element's key field
    const Field* valueField = nullptr;  // two-field map: the element's value field

    bool Decimal() const { return precision >= 0; }
};

struct Type {
    std::string name;
    std::vector<Field> fields;  // ascending tags
    int maxEntries = 0;         // most entries an encoding can need: fields plus tag gaps
    int base = -1;              // first tag when the tags are contiguous, else -1

    const Field* Find(int64_t tag) const;
};

struct Protocol {
    std::string name;
    int tag = 0;
    const Type* request = nullptr;
    const Type* response = nullptr;
    bool confirm = false;  // "response nil": a response without content
};

struct Schema {
    std::vector<Type> types;          // in the schema's order; never resized after loading
    std::vector<Protocol> protocols;  // ascending tags

    const Type* FindType(std::string_view name) const;
    const Protocol* FindProtocol(int64_t tag) const;
    const Protocol* FindProtocol(std::string_view name) const;

    // Checks and loads a schema binary; null if the bytes are not a valid schema. Does not
    // register it: see Register. Throws only std::bad_alloc.
    static Schema* Load(const uint8_t* bytes, size_t size);
};

// The live table, shared by every Lua state of the process.
void Register(Schema* schema);
// Removes a live schema from the table and frees it; false if `schema` is not live.
bool Destroy(const void* schema);
// The schema or type behind a pointer a script handed back, or null if it is not a live one.
const Schema* LiveSchema(const void* pointer);
const Type* LiveType(const void* pointer);

}  // namespace brimble::script::sproto
