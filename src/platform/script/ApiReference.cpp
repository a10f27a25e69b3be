#include "platform/script/ApiReference.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace brimble::script {
namespace {

using Kind = ApiEntry::Kind;

struct Table {
    const ApiEntry* head = nullptr;  // the Class or Enum entry
    std::vector<const ApiEntry*> members;
};

struct Grouped {
    std::map<std::string, Table> classes, enums;
    std::vector<const ApiEntry*> functions;
};

// Tables by name, members in binding order. A name bound twice (a later exposure replaces
// the earlier one in Lua too) is listed once, where it was first bound, as last bound.
Grouped Group(const std::vector<ApiEntry>& entries) {
    Grouped g;
    // Where each name sits: its list (a std::map node or g.functions, both stable) and index.
    std::map<std::tuple<std::string, std::string, bool, bool>, std::pair<std::vector<const ApiEntry*>*, std::size_t>> seen;
    for (const auto& e : entries) {
        if (e.kind == Kind::Class) {
            g.classes[e.owner].head = &e;
            continue;
        }
        if (e.kind == Kind::Enum) {
            g.enums[e.owner].head = &e;
            continue;
        }
        std::vector<const ApiEntry*>& list = e.kind == Kind::GlobalFunction ? g.functions
                                             : e.kind == Kind::Value        ? g.enums[e.owner].members
                                                                            : g.classes[e.owner].members;
        auto key = std::make_tuple(e.owner, e.name, e.instance, e.kind == Kind::Value);
        if (auto it = seen.find(key); it != seen.end()) {
            (*it->second.first)[it->second.second] = &e;
            continue;
        }
        seen.emplace(key, std::make_pair(&list, list.size()));
        list.push_back(&e);
    }
    return g;
}

std::vector<std::string> TypesOf(const ApiEntry& e) { return e.types ? e.types() : std::vector<std::string>{}; }

const char* KindName(const ApiEntry& e) {
    switch (e.kind) {
        case Kind::Function: return "function";
        case Kind::Method: return "method";
        case Kind::Field: return "field";
        case Kind::Property: return "property";
        case Kind::Value: return "value";
        case Kind::GlobalFunction: return "function";
        case Kind::Class: return "class";
        case Kind::Enum: return "enum";
    }
    return "";
}

// How a script writes the member: Global.GateHost, obj.State, obj:Abort, Time.deltaTime.
std::string Usage(const ApiEntry& e) {
    if (e.kind == Kind::GlobalFunction) return e.name;
    if (e.kind == Kind::Method) return "obj:" + e.name;
    if (e.instance) return "obj." + e.name;
    return e.owner + "." + e.name;
}

std::string Cell(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string Anchor(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == '_' || c == '-')
            out += c;
        else if (c == ' ')
            out += '-';
    }
    return out;
}

std::string TypeCell(const ApiEntry& e) {
    if (e.raw) return "see description";
    std::string out;
    for (const auto& t : TypesOf(e)) {
        if (!out.empty()) out += "<br>";
        out += "`" + t + "`";
    }
    if ((e.kind == Kind::Field || e.kind == Kind::Property) && !e.writable) out += " (read-only)";
    return out;
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string JsonMember(const ApiEntry& e) {
    std::string out = "{\"name\": " + Json(e.name) + ", \"kind\": " + Json(KindName(e));
    if (e.kind != Kind::Value) {
        out += std::string(", \"instance\": ") + (e.instance ? "true" : "false");
        if (e.kind == Kind::Field || e.kind == Kind::Property)
            out += std::string(", \"writable\": ") + (e.writable ? "true" : "false");
    }
    auto types = TypesOf(e);
    if (e.kind == Kind::Value) {
        out += ", \"value\": " + (types.empty() ? std::string("0") : types[0]);
    } else if (!e.raw) {
        out += ", \"types\": [";
        for (std::size_t i = 0; i < types.size(); ++i) out += (i ? ", " : "") + Json(types[i]);
        out += "]";
    }
    return out + ", \"doc\": " + Json(e.doc) + "}";
}

}  // namespace

std::vector<std::string> Undocumented(const std::vector<ApiEntry>& entries) {
    std::vector<std::string> out;
    std::set<std::string> documented, seen;
    // A member bound twice counts as documented when its last binding has a doc line.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const ApiEntry& e = *it;
        if (e.kind == Kind::Class || e.kind == Kind::Value) continue;
        std::string name = e.kind == Kind::GlobalFunction ? e.name
                           : e.kind == Kind::Enum         ? e.owner
                                                          : e.owner + (e.kind == Kind::Method ? ":" : ".") + e.name;
        if (!seen.insert(name).second) continue;
        if (e.doc.empty()) out.push_back(name);
    }
    return {out.rbegin(), out.rend()};
}

std::string ApiMarkdown(const std::vector<ApiEntry>& entries) {
    Grouped g = Group(entries);
    std::ostringstream md;
    md << "# Script API reference\n\n"
          "Everything the host exposes to the game's scripts, written by `brimble --dump-api markdown`\n"
          "from the exposure files themselves (do not edit by hand: change the doc line at the exposure and\n"
          "run `scripts/api-reference`). For when the host calls the scripts, see docs/writing-a-game.md.\n\n"
          "How to read it: `Global.GateHost` is a static member, reached with `.`; `obj.State` is a\n"
          "field or property of an object of the class and `obj:Abort` a method of it, called with `:`.\n"
          "Types: `integer` a whole number, `number` any number, `T?` may be nil or left out, `array of T`\n"
          "a Lua list, `value` any Lua value. Reading or writing a name that is not listed is an error, and\n"
          "so is writing a read-only one. Some names keep the spelling the scripts have always used\n"
          "(`LoaddAssetAsync`, `GetValidLangauge`): they are spelt so on purpose and listed as they are.\n\n"
          "## Contents\n\n";
    md << "- Tables and classes: ";
    bool first = true;
    for (const auto& [name, table] : g.classes) {
        md << (first ? "" : ", ") << "[" << name << "](#" << Anchor(name) << ")";
        first = false;
    }
    md << "\n- Enumerations: ";
    first = true;
    for (const auto& [name, table] : g.enums) {
        md << (first ? "" : ", ") << "[" << name << "](#" << Anchor(name) << ")";
        first = false;
    }
    md << "\n";
    if (!g.functions.empty()) md << "- [Global functions](#global-functions)\n";

    md << "\n## Tables and classes\n";
    for (const auto& [name, table] : g.classes) {
        md << "\n### " << name << "\n\n";
        if (table.head && !table.head->doc.empty()) md << table.head->doc << "\n\n";
        if (table.head && !table.head->base.empty())
            md << "Objects of " << name << " also have every member of [" << table.head->base << "](#"
               << Anchor(table.head->base) << ").\n\n";
        if (table.members.empty()) continue;
        md << "| member | kind | type | description |\n|---|---|---|---|\n";
        for (const ApiEntry* e : table.members)
            md << "| `" << Usage(*e) << "` | " << KindName(*e) << " | " << TypeCell(*e) << " | " << Cell(e->doc) << " |\n";
    }
    md << "\n## Enumerations\n\nRead-only tables of integers: `HintCode.Retry`.\n";
    for (const auto& [name, table] : g.enums) {
        md << "\n### " << name << "\n\n";
        if (table.head && !table.head->doc.empty()) md << table.head->doc << "\n\n";
        md << "| name | value | description |\n|---|---|---|\n";
        for (const ApiEntry* e : table.members) {
            auto types = TypesOf(*e);
            md << "| `" << e->name << "` | " << (types.empty() ? "" : types[0]) << " | " << Cell(e->doc) << " |\n";
        }
    }
    if (!g.functions.empty()) {
        md << "\n## Global functions\n\n| function | type | description |\n|---|---|---|\n";
        for (const ApiEntry* e : g.functions)
            md << "| `" << e->name << "` | " << TypeCell(*e) << " | " << Cell(e->doc) << " |\n";
    }
    return md.str();
}

std::string ApiJson(const std::vector<ApiEntry>& entries) {
    Grouped g = Group(entries);
    std::string out = "{\n  \"classes\": [";
    bool firstTable = true;
    for (const auto& [name, table] : g.classes) {
        out += firstTable ? "\n" : ",\n";
        firstTable = false;
        out += "    {\"name\": " + Json(name) + ", \"doc\": " + Json(table.head ? table.head->doc : "");
        if (table.head && !table.head->base.empty()) out += ", \"base\": " + Json(table.head->base);
        out += ", \"members\": [";
        for (std::size_t i = 0; i < table.members.size(); ++i)
            out += std::string(i ? ",\n" : "\n") + "      " + JsonMember(*table.members[i]);
        out += table.members.empty() ? "]}" : "\n    ]}";
    }
    out += "\n  ],\n  \"enums\": [";
    firstTable = true;
    for (const auto& [name, table] : g.enums) {
        out += firstTable ? "\n" : ",\n";
        firstTable = false;
        out += "    {\"name\": " + Json(name) + ", \"doc\": " + Json(table.head ? table.head->doc : "") + ", \"values\": [";
        for (std::size_t i = 0; i < table.members.size(); ++i)
            out += std::string(i ? ",\n" : "\n") + "      " + JsonMember(*table.members[i]);
        out += table.members.empty() ? "]}" : "\n    ]}";
    }
    out += "\n  ],\n  \"functions\": [";
    for (std::size_t i = 0; i < g.functions.size(); ++i)
        out += std::string(i ? ",\n" : "\n") + "    " + JsonMember(*g.functions[i]);
    out += g.functions.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace brimble::script
