#include "platform/script/LuaBinder.h"

#include <stdexcept>

#include "platform/script/LuaCore.h"
#include "platform/script/ObjectBox.h"

namespace brimble::script {
namespace detail {
namespace {

// Pops the value on top of the stack into the registry and returns its number; the reference keeps
// a table alive even when no global or stack slot holds it.
int NewRef(lua_State* L) { return luaL_ref(L, LUA_REGISTRYINDEX); }
void PushRef(lua_State* L, int ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }

// The key at index as messages show it.
const char* KeyText(lua_State* L, int index) {
    // Only a real string is read as it is, since lua_tostring would convert a number key in place.
    // Any other key is overwritten with its type, so object[5] is reported as "[number]". The
    // index must count from the bottom of the stack, because the push shifts negative ones.
    if (lua_type(L, index) == LUA_TSTRING) return lua_tostring(L, index);
    lua_pushfstring(L, "[%s]", luaL_typename(L, index));
    lua_replace(L, index);
    return lua_tostring(L, index);
}

// An unknown key gives null: the raw lookup yields nil, and lua_touserdata returns a null pointer
// for nil.
PropertyBase* FindProperty(lua_State* L, int propsUpvalue, int key) {
    lua_pushvalue(L, key);
    lua_rawget(L, lua_upvalueindex(propsUpvalue));
    auto* property = static_cast<PropertyBase*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return property;
}

// self is the stack index of the object: 1 for an instance, 0 for a static member, which has none.
int GetProperty(lua_State* L, PropertyBase* property, int self) {
    return Protect(L, property->name.c_str(), [&] { return property->Get(L, self); });
}

int SetProperty(lua_State* L, PropertyBase* property, int self, int value) {
    // The test stands ahead of Protect, so a refused write never reaches Set.
    if (!property->writable) return luaL_error(L, "%s is read-only", property->name.c_str());
    return Protect(L, property->name.c_str(), [&] {
        property->Set(L, self, value);
        return 0;
    });
}

// Static members. Reading Class.X looks in the functions table first (through __index) and
// ends here for properties and unknown names. Upvalues: properties, class name.
int StaticIndex(lua_State* L) {
    // Argument 1 is the functions table, not the proxy, because the proxy's __index is that table;
    // the key is argument 2.
    if (PropertyBase* property = FindProperty(L, 1, 2)) return GetProperty(L, property, 0);
    return luaL_error(L, "%s has no member '%s'", lua_tostring(L, lua_upvalueindex(2)), KeyText(L, 2));
}

// Class.X = v. Upvalues: functions, properties, class name.
int StaticNewIndex(lua_State* L) {
    // The proxy holds no keys, so Lua sends assignments here even for names that exist. After the
    // property test, the raw look into the functions table only chooses between the two error
    // messages.
    if (PropertyBase* property = FindProperty(L, 2, 2)) return SetProperty(L, property, 0, 3);
    const char* cls = lua_tostring(L, lua_upvalueindex(3));
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return luaL_error(L, "%s.%s is a function and cannot be replaced", cls, KeyText(L, 2));
    return luaL_error(L, "%s has no member '%s'", cls, KeyText(L, 2));
}

// object.X for what is not a method: properties and unknown names. Upvalues: properties,
// class name. (Methods are found by the Lua function made by kIndexMaker, which LuaJIT can
// compile into the caller's trace.)
int InstancePropertyIndex(lua_State* L) {
    if (PropertyBase* property = FindProperty(L, 1, 2)) return GetProperty(L, property, 1);
    return luaL_error(L, "%s has no member '%s'", lua_tostring(L, lua_upvalueindex(2)), KeyText(L, 2));
}

// Makes the __index of a class's instances: methods from the table, the rest through the C
// function. The tail call keeps the script as the caller that error messages point at.
const char kIndexMaker[] = R"lua(
local methods, rest = ...
return function(object, key)
  local method = methods[key]
  if method ~= nil then return method end
  return rest(object, key)
end
)lua";

void PushInstanceIndex(lua_State* L, int methodsRef, int propsRef, const std::string& name) {
    if (luaL_loadbuffer(L, kIndexMaker, sizeof kIndexMaker - 1, "=index") != 0)
        throw std::logic_error(std::string("instance index: ") + lua_tostring(L, -1));
    // The chunk takes the methods table first, then InstancePropertyIndex closed over the
    // properties and the class name. Its one result, the Lua function, stays on the stack for the
    // caller to store.
    PushRef(L, methodsRef);
    PushRef(L, propsRef);
    lua_pushstring(L, name.c_str());
    lua_pushcclosure(L, &InstancePropertyIndex, 2);
    lua_call(L, 2, 1);
}

// object.X = v. Upvalues: methods, properties, class name.
int InstanceNewIndex(lua_State* L) {
    if (PropertyBase* property = FindProperty(L, 2, 2)) return SetProperty(L, property, 1, 3);
    const char* cls = lua_tostring(L, lua_upvalueindex(3));
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return luaL_error(L, "%s:%s is a method and cannot be replaced", cls, KeyText(L, 2));
    return luaL_error(L, "%s has no member '%s'", cls, KeyText(L, 2));
}

// Runs when the values table lacks the key, so a misspelt name raises an error where a plain table
// would give nil.
int EnumUnknown(lua_State* L) {
    return luaL_error(L, "%s has no value '%s'", lua_tostring(L, lua_upvalueindex(1)), KeyText(L, 2));
}

// Raises for existing values too, because the proxy in front of them stays empty and so triggers
// __newindex for each assignment.
int EnumReadOnly(lua_State* L) {
    return luaL_error(L, "%s is read-only: cannot set '%s'", lua_tostring(L, lua_upvalueindex(1)), KeyText(L, 2));
}

// Upvalues are numbered in the order of refs, with the name last: {functions, staticProps} become
// 1 and 2 and the name 3, as StaticNewIndex reads them. table must be an absolute index, because
// the pushes would shift a relative one.
void SetClosure(lua_State* L, int table, const char* field, lua_CFunction fn, std::initializer_list<int> refs,
                const std::string& name) {
    for (int ref : refs) PushRef(L, ref);
    lua_pushstring(L, name.c_str());
    lua_pushcclosure(L, fn, static_cast<int>(refs.size()) + 1);
    lua_setfield(L, table, field);
}

void MakeInstanceFace(LuaCore* core, ClassTables& t, ClassInfo* cls, const std::string& name) {
    lua_State* L = core->L;
    StackGuard guard(L, 0, "MakeInstanceFace");
    lua_newtable(L);
    t.methods = NewRef(L);
    lua_newtable(L);
    t.instanceProps = NewRef(L);
    lua_newtable(L);
    int mt = lua_gettop(L);
    PushInstanceIndex(L, t.methods, t.instanceProps, name);
    lua_setfield(L, mt, "__index");
    SetClosure(L, mt, "__newindex", &InstanceNewIndex, {t.methods, t.instanceProps}, name);
    lua_pushcfunction(L, &BoxGc);
    lua_setfield(L, mt, "__gc");
    lua_pushcfunction(L, &BoxEq);
    lua_setfield(L, mt, "__eq");
    lua_pushcfunction(L, &BoxToString);
    lua_setfield(L, mt, "__tostring");
    // A script's getmetatable then returns the class name, and its setmetatable raises an error.
    lua_pushstring(L, name.c_str());
    lua_setfield(L, mt, "__metatable");
    // The metatable is also filed under the address of cls, a key that cannot collide with the
    // integer references. The ClassInfo must therefore stay at that address.
    lua_pushlightuserdata(L, cls);
    lua_pushvalue(L, mt);
    lua_rawset(L, LUA_REGISTRYINDEX);
    t.metatable = NewRef(L);
    // InheritMembers finds a base class by this name.
    cls->name = name;
}

}  // namespace

ClassTables& OpenClass(LuaCore* core, const std::string& name, ClassInfo* cls) {
    lua_State* L = core->L;
    // Opening a name again returns the same tables, so several exposures can add members to one
    // class.
    auto [it, added] = core->classes.try_emplace(name);
    ClassTables& t = it->second;
    if (added) {
        StackGuard guard(L, 0, "OpenClass");
        lua_newtable(L);
        int proxy = lua_gettop(L);
        lua_newtable(L);
        int functions = lua_gettop(L);
        lua_newtable(L);
        t.staticProps = NewRef(L);

        lua_newtable(L);  // metatable of the functions table: properties and unknown names
        SetClosure(L, lua_gettop(L), "__index", &StaticIndex, {t.staticProps}, name);
        lua_setmetatable(L, functions);

        lua_newtable(L);  // metatable of the proxy
        int mt = lua_gettop(L);
        lua_pushvalue(L, functions);
        lua_setfield(L, mt, "__index");
        // The functions table needs its reference now, because the next closure takes it as an
        // upvalue.
        lua_pushvalue(L, functions);
        t.functions = NewRef(L);
        SetClosure(L, mt, "__newindex", &StaticNewIndex, {t.functions, t.staticProps}, name);
        lua_pushstring(L, name.c_str());
        lua_setfield(L, mt, "__metatable");
        lua_setmetatable(L, proxy);

        lua_pop(L, 1);  // functions
        // lua_setglobal pops this copy and NewRef then takes the proxy itself, which leaves the
        // stack as it was.
        lua_pushvalue(L, proxy);
        lua_setglobal(L, name.c_str());
        t.proxy = NewRef(L);
    }
    // Kept outside the block above, so a class first opened without a ClassInfo gets its instance
    // tables when a later opening brings one; the LUA_NOREF test prevents a second build.
    if (cls && t.metatable == LUA_NOREF) MakeInstanceFace(core, t, cls, name);
    return t;
}

// Returns the reference of the values table, not of the proxy, so that AddEnumValue can write
// behind the read-only face.
int OpenEnum(LuaCore* core, const std::string& name) {
    auto it = core->enums.find(name);
    if (it != core->enums.end()) return it->second;
    lua_State* L = core->L;
    StackGuard guard(L, 0, "OpenEnum");
    lua_newtable(L);  // proxy
    lua_newtable(L);  // values
    lua_newtable(L);
    SetClosure(L, lua_gettop(L), "__index", &EnumUnknown, {}, name);
    lua_setmetatable(L, -2);
    lua_newtable(L);  // metatable of the proxy
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    SetClosure(L, lua_gettop(L), "__newindex", &EnumReadOnly, {}, name);
    lua_pushstring(L, name.c_str());
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -3);
    // The values table is on top here and NewRef pops it, which leaves the proxy to become the
    // global.
    int values = NewRef(L);
    lua_setglobal(L, name.c_str());
    core->enums.emplace(name, values);
    return values;
}

// The LuaCore owns the holder from here on. The returned pointer survives growth of the list,
// since only the unique_ptr moves, not the object.
HolderBase* Keep(LuaCore* core, std::unique_ptr<HolderBase> holder) {
    core->holders.push_back(std::move(holder));
    return core->holders.back().get();
}

void AddFunction(LuaCore* core, int tableRef, const std::string& name, CFunction fn, HolderBase* holder) {
    lua_State* L = core->L;
    StackGuard guard(L, 0, "AddFunction");
    PushRef(L, tableRef);
    lua_pushstring(L, name.c_str());
    // fn finds its holder as light userdata in upvalue 1; a raw function is stored without
    // upvalues.
    if (holder) {
        lua_pushlightuserdata(L, holder);
        lua_pushcclosure(L, fn, 1);
    } else {
        lua_pushcfunction(L, fn);
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void AddGlobalFunction(LuaCore* core, const std::string& name, CFunction fn, HolderBase* holder) {
    lua_State* L = core->L;
    lua_pushlightuserdata(L, holder);
    lua_pushcclosure(L, fn, 1);
    lua_setglobal(L, name.c_str());
}

// The property must already be in the LuaCore's keeping: the table stores just its address, and
// Lua does not manage the lifetime of light userdata.
void AddProperty(LuaCore* core, int propsRef, const std::string& name, PropertyBase* property) {
    lua_State* L = core->L;
    StackGuard guard(L, 0, "AddProperty");
    PushRef(L, propsRef);
    lua_pushstring(L, name.c_str());
    lua_pushlightuserdata(L, property);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void AddEnumValue(LuaCore* core, int enumRef, const std::string& name, double value) {
    lua_State* L = core->L;
    PushRef(L, enumRef);
    lua_pushnumber(L, value);
    // The metatable of the values table has no __newindex, so this stores directly, and binding a
    // name again replaces its number.
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

void InheritMembers(LuaCore* core, ClassTables& derived, const ClassInfo& base) {
    auto it = core->classes.find(base.name);
    if (it == core->classes.end() || it->second.metatable == LUA_NOREF)
        throw LuaError("base class '" + base.name + "' must be bound before the classes derived from it");
    lua_State* L = core->L;
    StackGuard guard(L, 0, "InheritMembers");
    for (auto [from, to] :
         {std::pair{it->second.methods, derived.methods}, std::pair{it->second.instanceProps, derived.instanceProps}}) {
        PushRef(L, from);
        PushRef(L, to);
        lua_pushnil(L);
        while (lua_next(L, -3)) {
            lua_pushvalue(L, -2);
            lua_rawget(L, -4);
            bool present = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (present) {
                lua_pop(L, 1);
                continue;
            }
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -4);
        }
        lua_pop(L, 2);
    }
}

// ---- overload failure ----

std::string DescribeArguments(lua_State* L, int first) {
    std::string out = "(";
    // For obj:F(3) the object sits at index 1, so first is 2 and the text is "(integer)"; a call
    // without arguments gives "()".
    for (int i = first; i <= lua_gettop(L); ++i)
        out += (i > first ? ", " : "") + (IsWholeNumber(L, i) ? std::string("integer") : Describe(L, i));
    return out + ")";
}

void NoOverload(lua_State* L, bool method, const std::string& candidates) {
    throw std::runtime_error("no overload takes " + DescribeArguments(L, method ? 2 : 1) + "; candidates: " + candidates);
}

void Record(LuaCore* core, ApiEntry entry) { core->api.push_back(std::move(entry)); }

// Keeps one entry per class: a later opening changes the doc or base only when it brings a
// non-empty one, so reopening without a doc line erases nothing.
void RecordClass(LuaCore* core, const std::string& name, std::string_view doc, const std::string& base) {
    for (auto& entry : core->api) {
        if (entry.kind != ApiEntry::Kind::Class || entry.owner != name) continue;
        if (!doc.empty()) entry.doc = std::string(doc);
        if (!base.empty()) entry.base = base;
        return;
    }
    ApiEntry entry;
    entry.kind = ApiEntry::Kind::Class;
    entry.owner = entry.name = name;
    entry.doc = std::string(doc);
    entry.base = base;
    core->api.push_back(std::move(entry));
}

}  // namespace detail

StaticClassBinder::StaticClassBinder(detail::LuaCore* core, std::string name, detail::ClassInfo* cls, std::string_view doc)
    : m_core(core), m_name(std::move(name)) {
    if (!core->L) throw LuaError("the Lua state has been closed");
    m_tables = &detail::OpenClass(core, m_name, cls);
    detail::RecordClass(core, m_name, doc);
}

void StaticClassBinder::Note(ApiEntry::Kind kind, const std::string& name, bool instance, bool writable,
                             std::string_view doc, std::function<std::vector<std::string>()> types) {
    ApiEntry entry;
    entry.kind = kind;
    entry.owner = m_name;
    entry.name = name;
    entry.instance = instance;
    entry.writable = writable;
    entry.doc = std::string(doc);
    entry.types = std::move(types);
    detail::Record(m_core, std::move(entry));
}

int StaticClassBinder::FunctionsRef() const { return m_tables->functions; }
int StaticClassBinder::MethodsRef() const { return m_tables->methods; }

void StaticClassBinder::AddStatic(const std::string& name, std::unique_ptr<detail::PropertyBase> property) {
    // Messages show the qualified name, such as "Global.GateHost", while the table is keyed by the
    // bare name.
    property->name = m_name + "." + name;
    auto* kept = static_cast<detail::PropertyBase*>(detail::Keep(m_core, std::move(property)));
    detail::AddProperty(m_core, m_tables->staticProps, name, kept);
}

// Needs the instance tables, so this or an earlier opening of the class must have supplied a
// ClassInfo.
void StaticClassBinder::AddInstance(const std::string& name, std::unique_ptr<detail::PropertyBase> property) {
    property->name = m_name + "." + name;
    auto* kept = static_cast<detail::PropertyBase*>(detail::Keep(m_core, std::move(property)));
    detail::AddProperty(m_core, m_tables->instanceProps, name, kept);
}

StaticClassBinder& StaticClassBinder::RawFunction(const std::string& name, detail::CFunction fn, std::string_view doc) {
    detail::AddFunction(m_core, m_tables->functions, name, fn, nullptr);
    Note(ApiEntry::Kind::Function, name, false, false, doc, {});
    // Must directly follow Note, whose entry is the last in the list. The types stay empty, so the
    // doc line has to give them.
    m_core->api.back().raw = true;
    return *this;
}

EnumBinder::EnumBinder(detail::LuaCore* core, std::string name, std::string_view doc)
    : m_core(core), m_name(std::move(name)) {
    if (!core->L) throw LuaError("the Lua state has been closed");
    m_ref = detail::OpenEnum(core, m_name);
    // An enumeration opened again reuses its entry and, as with classes, an empty doc leaves the
    // old one.
    for (auto& entry : core->api) {
        if (entry.kind == ApiEntry::Kind::Enum && entry.owner == m_name) {
            if (!doc.empty()) entry.doc = std::string(doc);
            return;
        }
    }
    ApiEntry entry;
    entry.kind = ApiEntry::Kind::Enum;
    entry.owner = entry.name = m_name;
    entry.doc = std::string(doc);
    detail::Record(core, std::move(entry));
}

void EnumBinder::NoteValue(const std::string& name, long long value, std::string_view doc) {
    ApiEntry entry;
    entry.kind = ApiEntry::Kind::Value;
    entry.owner = m_name;
    entry.name = name;
    entry.doc = std::string(doc);
    // The number is captured by value and turned into text only when the reference is written: 3
    // gives "3".
    entry.types = [value] { return std::vector<std::string>{std::to_string(value)}; };
    detail::Record(m_core, std::move(entry));
}

}  // namespace brimble::script
