#pragma once
// The record of everything a LuaState exposes to the scripts, and the reference written from
// it (`brimble --dump-api markdown|json`).
//
// Every exposure made through the binding vocabulary (LuaBinder.h) adds one ApiEntry: the
// table or class it belongs to, its name and kind, static or instance, whether it can be
// written, its argument and result types (taken from the C++ signature), and the doc line the
// exposure file gives as the last argument:
//
//     lua.StaticClass("DataDecode")
//         .Function("EncryptDNS", &DataDecode::EncryptDNS,
//                   "(text, 8-byte key) -> lower-case hex of the DES ciphertext; raises");
//
// A member without a doc line is listed by Undocumented(), and the reference test fails on it.
#include <functional>
#include <string>
#include <vector>

namespace brimble::script {

struct ApiEntry {
    enum class Kind { Class, Enum, Function, Method, Field, Property, Value, GlobalFunction };
    Kind kind = Kind::Function;
    std::string owner;      // the table or class ("Global", "HttpRequest"); empty for a global function
    std::string name;       // the member's name; for Class and Enum entries the same as owner
    bool instance = false;  // a member of the class's objects (object.X, object:F())
    bool writable = false;  // fields and properties the scripts may assign
    bool raw = false;       // a function working on the Lua stack: its doc line gives the types
    std::string doc;
    std::string base;  // Class: the class whose members it inherits
    // The types, worked out when the reference is written (class names are known only once
    // every class is bound): one "(integer, string) -> boolean" per candidate for functions,
    // the value's type for fields and properties, the number for enumeration values.
    std::function<std::vector<std::string>()> types;
};

// Members (and enumerations) that have no doc line, as "Owner.Name".
std::vector<std::string> Undocumented(const std::vector<ApiEntry>& entries);

// The reference as Markdown (docs/script-api.md) or as one JSON document. Tables and classes
// are listed by name; members in the order their exposure file binds them.
std::string ApiMarkdown(const std::vector<ApiEntry>& entries);
std::string ApiJson(const std::vector<ApiEntry>& entries);

}  // namespace brimble::script
