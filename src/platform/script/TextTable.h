#pragma once
// A Lua table of texts ({ name = "value", ... }) taken as a map: keys must be strings,
// values strings or numbers (a number is taken as Lua writes it). Pushed back as a table of
// strings. Faces that take headers or form fields declare their parameters with it.
#include <map>
#include <string>

#include "platform/script/LuaStack.h"

namespace brimble::script {

struct TextTable {
    std::map<std::string, std::string> map;
};

template <>
struct detail::IsValueLike<TextTable> : std::true_type {};

template <>
struct LuaStack<TextTable> {
    static std::string Name() { return "table of strings"; }
    static bool Is(lua_State* L, int i) { return detail::TypeAt(L, i) == detail::Type::Table; }
    static TextTable Get(lua_State* L, int i, ArgSpot spot);
    static void Push(lua_State* L, const TextTable& value);
};

}  // namespace brimble::script
