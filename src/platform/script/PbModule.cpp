// The `pb` module: protocol-buffer messages for the scripts, on libprotobuf's descriptors and
// dynamic messages.
//
//   pb.load(bytes)             adds the message types of a serialized FileDescriptorSet (files
//                              in dependency order, as protoc --include_imports writes them);
//                              returns true. Loading the same file again is allowed.
//   pb.encode(type, table)     the message `type` ("pkg.Name") built from the table, as bytes
//   pb.decode(type, bytes)     the message as a table of the fields that are set
//   pb.clear()                 forgets every loaded type
//
// Tables: field name -> value. Integers are Lua numbers (64-bit values beyond 2^53 lose
// precision), bool is boolean, string and bytes are Lua strings, an enum is its value name
// (a number is also accepted on encode), a message is a table, a repeated field an array, a map
// a table of key -> value. Unknown types, unknown fields, values of the wrong type, missing
// required fields and bytes that do not parse are errors naming the type and field.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/script/LuaCore.h"

namespace brimble::script::detail {
namespace {

namespace gp = google::protobuf;
using FD = gp::FieldDescriptor;

constexpr int kMaxDepth = 64;

struct PbRegistry {
    std::unique_ptr<gp::DescriptorPool> pool = std::make_unique<gp::DescriptorPool>();
    std::unique_ptr<gp::DynamicMessageFactory> factory = std::make_unique<gp::DynamicMessageFactory>(pool.get());

    void Clear() {
        factory.reset();  // messages made by the factory refer to the pool
        pool = std::make_unique<gp::DescriptorPool>();
        factory = std::make_unique<gp::DynamicMessageFactory>(pool.get());
    }

    const gp::Descriptor* Type(std::string_view name) const {
        if (!name.empty() && name.front() == '.') name.remove_prefix(1);
        const gp::Descriptor* type = pool->FindMessageTypeByName(std::string(name));
        if (!type) throw std::runtime_error("unknown message type '" + std::string(name) + "'");
        return type;
    }
};

class Collector : public gp::DescriptorPool::ErrorCollector {
public:
    void AddError(const std::string& filename, const std::string& element, const gp::Message*, ErrorLocation,
                  const std::string& message) override {
        if (!errors.empty()) errors += "; ";
        errors += filename + ": " + (element.empty() ? "" : element + ": ") + message;
    }
    std::string errors;
};

PbRegistry& RegistryOf(lua_State* L) {
    return **static_cast<PbRegistry**>(lua_touserdata(L, lua_upvalueindex(1)));
}

int RegistryGc(lua_State* L) {
    auto** registry = static_cast<PbRegistry**>(lua_touserdata(L, 1));
    delete *registry;
    *registry = nullptr;
    return 0;
}

[[noreturn]] void BadValue(lua_State* L, int index, const FD* field, const std::string& expected) {
    throw std::runtime_error("field '" + field->full_name() + "': " + expected + " expected, got " +
                             luaL_typename(L, index));
}

double WholeNumber(lua_State* L, int index, const FD* field, double min, double max) {
    if (lua_type(L, index) != LUA_TNUMBER) BadValue(L, index, field, "integer");
    double d = lua_tonumber(L, index);
    if (!std::isfinite(d) || std::floor(d) != d || d < min || d >= max)
        throw std::runtime_error("field '" + field->full_name() + "': integer in range expected, got " +
                                 std::to_string(d));
    return d;
}

std::string_view Text(lua_State* L, int index, const FD* field) {
    if (lua_type(L, index) != LUA_TSTRING) BadValue(L, index, field, "string");
    size_t size = 0;
    const char* s = lua_tolstring(L, index, &size);
    return {s, size};
}

void FillMessage(lua_State* L, int index, gp::Message& message, int depth);

// Sets (or, for a repeated field, adds) one value taken from the stack.
void PutValue(lua_State* L, int index, gp::Message& message, const FD* field, bool add, int depth) {
    const gp::Reflection* r = message.GetReflection();
    switch (field->cpp_type()) {
        case FD::CPPTYPE_INT32: {
            auto v = static_cast<int32_t>(WholeNumber(L, index, field, -2147483648.0, 2147483648.0));
            add ? r->AddInt32(&message, field, v) : r->SetInt32(&message, field, v);
            break;
        }
        case FD::CPPTYPE_INT64: {
            auto v = static_cast<int64_t>(WholeNumber(L, index, field, -9223372036854775808.0, 9223372036854775808.0));
            add ? r->AddInt64(&message, field, v) : r->SetInt64(&message, field, v);
            break;
        }
        case FD::CPPTYPE_UINT32: {
            auto v = static_cast<uint32_t>(WholeNumber(L, index, field, 0, 4294967296.0));
            add ? r->AddUInt32(&message, field, v) : r->SetUInt32(&message, field, v);
            break;
        }
        case FD::CPPTYPE_UINT64: {
            auto v = static_cast<uint64_t>(WholeNumber(L, index, field, 0, 18446744073709551616.0));
            add ? r->AddUInt64(&message, field, v) : r->SetUInt64(&message, field, v);
            break;
        }
        case FD::CPPTYPE_DOUBLE:
        case FD::CPPTYPE_FLOAT: {
            if (lua_type(L, index) != LUA_TNUMBER) BadValue(L, index, field, "number");
            double v = lua_tonumber(L, index);
            if (field->cpp_type() == FD::CPPTYPE_DOUBLE) add ? r->AddDouble(&message, field, v) : r->SetDouble(&message, field, v);
            else add ? r->AddFloat(&message, field, static_cast<float>(v)) : r->SetFloat(&message, field, static_cast<float>(v));
            break;
        }
        case FD::CPPTYPE_BOOL: {
            if (lua_type(L, index) != LUA_TBOOLEAN) BadValue(L, index, field, "boolean");
            bool v = lua_toboolean(L, index) != 0;
            add ? r->AddBool(&message, field, v) : r->SetBool(&message, field, v);
            break;
        }
        case FD::CPPTYPE_STRING: {
            std::string v(Text(L, index, field));
            add ? r->AddString(&message, field, std::move(v)) : r->SetString(&message, field, std::move(v));
            break;
        }
        case FD::CPPTYPE_ENUM: {
            const gp::EnumDescriptor* type = field->enum_type();
            const gp::EnumValueDescriptor* value = nullptr;
            if (lua_type(L, index) == LUA_TSTRING) {
                std::string name(Text(L, index, field));
                value = type->FindValueByName(name);
                if (!value)
                    throw std::runtime_error("field '" + field->full_name() + "': enum " + type->full_name() +
                                             " has no value '" + name + "'");
            } else if (lua_type(L, index) == LUA_TNUMBER) {
                int number = static_cast<int>(WholeNumber(L, index, field, -2147483648.0, 2147483648.0));
                value = type->FindValueByNumber(number);
                if (!value)
                    throw std::runtime_error("field '" + field->full_name() + "': enum " + type->full_name() +
                                             " has no value " + std::to_string(number));
            } else {
                BadValue(L, index, field, "enum name or number");
            }
            add ? r->AddEnum(&message, field, value) : r->SetEnum(&message, field, value);
            break;
        }
        case FD::CPPTYPE_MESSAGE: {
            if (lua_type(L, index) != LUA_TTABLE) BadValue(L, index, field, "table");
            gp::Message* sub = add ? r->AddMessage(&message, field) : r->MutableMessage(&message, field);
            FillMessage(L, index, *sub, depth + 1);
            break;
        }
    }
}

void FillMessage(lua_State* L, int index, gp::Message& message, int depth) {
    const gp::Descriptor* type = message.GetDescriptor();
    if (depth > kMaxDepth)
        throw std::runtime_error("message '" + type->full_name() + "' nested deeper than " + std::to_string(kMaxDepth) +
                                 " levels (is a table inside itself?)");
    lua_checkstack(L, 8);
    lua_pushnil(L);
    while (lua_next(L, index)) {
        int value = lua_gettop(L);
        if (lua_type(L, -2) != LUA_TSTRING)
            throw std::runtime_error("message '" + type->full_name() + "': field names are strings, got a " +
                                     luaL_typename(L, -2) + " key");
        std::string name = lua_tostring(L, -2);
        const FD* field = type->FindFieldByName(name);
        if (!field) throw std::runtime_error("message '" + type->full_name() + "' has no field '" + name + "'");
        if (field->is_map()) {
            if (lua_type(L, value) != LUA_TTABLE) BadValue(L, value, field, "table");
            const FD* keyField = field->message_type()->map_key();
            const FD* valueField = field->message_type()->map_value();
            lua_pushnil(L);
            while (lua_next(L, value)) {
                gp::Message* entry = message.GetReflection()->AddMessage(&message, field);
                // The key is copied first: converting it in place would confuse lua_next.
                lua_pushvalue(L, -2);
                PutValue(L, lua_gettop(L), *entry, keyField, false, depth);
                lua_pop(L, 1);
                PutValue(L, lua_gettop(L), *entry, valueField, false, depth);
                lua_pop(L, 1);
            }
        } else if (field->is_repeated()) {
            if (lua_type(L, value) != LUA_TTABLE) BadValue(L, value, field, "array");
            size_t n = lua_objlen(L, value);
            for (size_t i = 1; i <= n; ++i) {
                lua_rawgeti(L, value, static_cast<int>(i));
                PutValue(L, lua_gettop(L), message, field, true, depth);
                lua_pop(L, 1);
            }
        } else {
            PutValue(L, value, message, field, false, depth);
        }
        lua_pop(L, 1);
    }
}

void PushMessage(lua_State* L, const gp::Message& message);

void PushValue(lua_State* L, const gp::Message& message, const FD* field, int i) {
    const gp::Reflection* r = message.GetReflection();
    bool rep = i >= 0;
    switch (field->cpp_type()) {
        case FD::CPPTYPE_INT32: lua_pushnumber(L, rep ? r->GetRepeatedInt32(message, field, i) : r->GetInt32(message, field)); break;
        case FD::CPPTYPE_INT64: lua_pushnumber(L, static_cast<double>(rep ? r->GetRepeatedInt64(message, field, i) : r->GetInt64(message, field))); break;
        case FD::CPPTYPE_UINT32: lua_pushnumber(L, rep ? r->GetRepeatedUInt32(message, field, i) : r->GetUInt32(message, field)); break;
        case FD::CPPTYPE_UINT64: lua_pushnumber(L, static_cast<double>(rep ? r->GetRepeatedUInt64(message, field, i) : r->GetUInt64(message, field))); break;
        case FD::CPPTYPE_DOUBLE: lua_pushnumber(L, rep ? r->GetRepeatedDouble(message, field, i) : r->GetDouble(message, field)); break;
        case FD::CPPTYPE_FLOAT: lua_pushnumber(L, rep ? r->GetRepeatedFloat(message, field, i) : r->GetFloat(message, field)); break;
        case FD::CPPTYPE_BOOL: lua_pushboolean(L, rep ? r->GetRepeatedBool(message, field, i) : r->GetBool(message, field)); break;
        case FD::CPPTYPE_STRING: {
            std::string s = rep ? r->GetRepeatedString(message, field, i) : r->GetString(message, field);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case FD::CPPTYPE_ENUM: {
            int number = rep ? r->GetRepeatedEnumValue(message, field, i) : r->GetEnumValue(message, field);
            if (const auto* value = field->enum_type()->FindValueByNumber(number)) lua_pushstring(L, value->name().c_str());
            else lua_pushnumber(L, number);
            break;
        }
        case FD::CPPTYPE_MESSAGE:
            PushMessage(L, rep ? r->GetRepeatedMessage(message, field, i) : r->GetMessage(message, field));
            break;
    }
}

void PushMessage(lua_State* L, const gp::Message& message) {
    lua_checkstack(L, 8);
    const gp::Reflection* r = message.GetReflection();
    std::vector<const FD*> fields;
    r->ListFields(message, &fields);
    lua_createtable(L, 0, static_cast<int>(fields.size()));
    for (const FD* field : fields) {
        if (field->is_map()) {
            int n = r->FieldSize(message, field);
            lua_createtable(L, 0, n);
            const FD* keyField = field->message_type()->map_key();
            const FD* valueField = field->message_type()->map_value();
            for (int i = 0; i < n; ++i) {
                const gp::Message& entry = r->GetRepeatedMessage(message, field, i);
                PushValue(L, entry, keyField, -1);
                PushValue(L, entry, valueField, -1);
                lua_rawset(L, -3);
            }
        } else if (field->is_repeated()) {
            int n = r->FieldSize(message, field);
            lua_createtable(L, n, 0);
            for (int i = 0; i < n; ++i) {
                PushValue(L, message, field, i);
                lua_rawseti(L, -2, i + 1);
            }
        } else {
            PushValue(L, message, field, -1);
        }
        lua_setfield(L, -2, field->name().c_str());
    }
}

std::string_view BytesArg(lua_State* L, int index) {
    return LuaStack<std::string_view>::Get(L, index, ArgSpot{ArgSpot::Argument, index});
}

int Load(lua_State* L) {
    return Protect(L, "pb.load", [&] {
        PbRegistry& registry = RegistryOf(L);
        auto bytes = BytesArg(L, 1);
        gp::FileDescriptorSet set;
        if (!set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            throw std::runtime_error("the bytes are not a serialized FileDescriptorSet");
        for (const auto& file : set.file()) {
            Collector collector;
            if (!registry.pool->BuildFileCollectingErrors(file, &collector))
                throw std::runtime_error("cannot load '" + file.name() + "': " + collector.errors);
        }
        lua_pushboolean(L, 1);
        return 1;
    });
}

int Encode(lua_State* L) {
    return Protect(L, "pb.encode", [&] {
        PbRegistry& registry = RegistryOf(L);
        const gp::Descriptor* type = registry.Type(BytesArg(L, 1));
        if (lua_type(L, 2) != LUA_TTABLE) Mismatch(L, 2, ArgSpot{ArgSpot::Argument, 2}, "table");
        std::unique_ptr<gp::Message> message(registry.factory->GetPrototype(type)->New());
        FillMessage(L, 2, *message, 0);
        if (!message->IsInitialized())
            throw std::runtime_error("message '" + type->full_name() + "' is missing required fields: " +
                                     message->InitializationErrorString());
        std::string out;
        if (!message->SerializeToString(&out)) throw std::runtime_error("cannot serialize '" + type->full_name() + "'");
        lua_settop(L, 2);
        lua_pushlstring(L, out.data(), out.size());
        return 1;
    });
}

int Decode(lua_State* L) {
    return Protect(L, "pb.decode", [&] {
        PbRegistry& registry = RegistryOf(L);
        const gp::Descriptor* type = registry.Type(BytesArg(L, 1));
        auto bytes = BytesArg(L, 2);
        std::unique_ptr<gp::Message> message(registry.factory->GetPrototype(type)->New());
        if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            throw std::runtime_error("the bytes are not a valid '" + type->full_name() + "' message");
        PushMessage(L, *message);
        return 1;
    });
}

int Clear(lua_State* L) {
    RegistryOf(L).Clear();
    return 0;
}

}  // namespace

int OpenPb(lua_State* L) {
    auto** registry = static_cast<PbRegistry**>(lua_newuserdata(L, sizeof(PbRegistry*)));
    *registry = nullptr;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &RegistryGc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    try {
        *registry = new PbRegistry();
    } catch (...) {
        return luaL_error(L, "pb: cannot create the descriptor pool");
    }
    int holder = lua_gettop(L);
    const luaL_Reg functions[] = {{"load", &Load}, {"encode", &Encode}, {"decode", &Decode}, {"clear", &Clear}, {nullptr, nullptr}};
    lua_createtable(L, 0, 4);
    for (const luaL_Reg* f = functions; f->name; ++f) {
        lua_pushvalue(L, holder);
        lua_pushcclosure(L, f->func, 1);
        lua_setfield(L, -2, f->name);
    }
    return 1;
}

}  // namespace brimble::script::detail
