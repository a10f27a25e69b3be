#include "config/GlobalLua.h"

#include <optional>

#include "config/GateInfo.h"
#include "config/Global.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpRequest.h"
#include "platform/script/LuaState.h"

namespace brimble {

namespace {

using engine::Prefs;

void BindEnums(script::LuaState& lua) {
    lua.Enum("ServerType").Values(kServerTypeNames);
    lua.Enum("NetworkAddressSource").Values(kNetworkAddressSourceNames);
    lua.Enum("HintCode").Values(kHintCodeNames);
}

// The gate answer records, by value: a script reads an answer with GateInfo.CreateFromJSON
// and gets its own copy.
void BindGateRecords(script::LuaState& lua) {
    lua.Class<PackageUpdateData>("PackageUpdateData")
        .Field("ChannelID", &PackageUpdateData::ChannelID)
        .Field("UpdateLink", &PackageUpdateData::UpdateLink)
        .Field("Remark", &PackageUpdateData::Remark)
        .Field("hintSwitch", &PackageUpdateData::hintSwitch);
    lua.Class<ServerListData>("ServerListData")
        .Field("ServerKey", &ServerListData::ServerKey)
        .Field("GameVersion", &ServerListData::GameVersion)
        .Field("Platform", &ServerListData::Platform)
        .Field("Name", &ServerListData::Name)
        .Field("GameServer", &ServerListData::GameServer)
        .Field("Resource", &ServerListData::Resource)
        .Field("MaintainDesc", &ServerListData::MaintainDesc)
        .Field("Status", &ServerListData::Status)
        .Field("ProxyAddress", &ServerListData::ProxyAddress)
        .Field("WhiteList", &ServerListData::WhiteList)
        .Field("SpecialSwitch", &ServerListData::SpecialSwitch);
    lua.Class<GateData>("GateData")
        .Field("ServerList", &GateData::ServerList)
        .Field("PackageUpdate", &GateData::PackageUpdate)
        .Function("CreateFromJSON", &GateData::CreateFromJSON);
    lua.Class<GateInfo>("GateInfo")
        .Field("StatusCode", &GateInfo::StatusCode)
        .Field("Debug", &GateInfo::Debug)
        .Field("ServerInfo", &GateInfo::ServerInfo)
        .Function("CreateFromJSON", &GateInfo::CreateFromJSON);
}

void BindPrefs(script::LuaState& lua) {
    lua.StaticClass("Prefs")
        .Function("GetInt", [](const std::string& key, std::optional<int> defaultValue) {
            return Prefs::GetInt(key, defaultValue.value_or(0));
        })
        .Function("SetInt", &Prefs::SetInt)
        .Function("GetString", [](const std::string& key, std::optional<std::string> defaultValue) {
            return Prefs::GetString(key, defaultValue.value_or(""));
        })
        .Function("SetString", &Prefs::SetString)
        .Function("HasKey", &Prefs::HasKey)
        .Function("DeleteKey", &Prefs::DeleteKey)
        .Function("Save", &Prefs::Save);
}

std::vector<std::string>& HintTable(const std::string& name) {
    if (name == "HintMessageCN_Hans") return Global::HintMessageCN_Hans;
    if (name == "HintMessageCN_Hant") return Global::HintMessageCN_Hant;
    if (name == "HintMessageEN") return Global::HintMessageEN;
    throw std::invalid_argument("no hint table named '" + name + "'");
}

// The three hint tables as the scripts see them: Global.HintMessageEN is the live table,
// indexed by hint code (Global.HintMessageEN[HintCode.Retry] is the Retry text, and writing an
// entry changes the text the host shows). Assigning a table replaces the whole table: a live
// table, or any table with an entry at 0, is read by hint code from 0; a plain Lua list
// ({"...", "..."}) holds code k at k + 1.
const char kHintTables[] = R"lua(
local get, set, count, replace = __brimble_hint_get, __brimble_hint_set, __brimble_hint_count, __brimble_hint_replace
__brimble_hint_get, __brimble_hint_set, __brimble_hint_count, __brimble_hint_replace = nil, nil, nil, nil
local mt = debug.getmetatable(Global)
local functions, assign = mt.__index, mt.__newindex
local live = {}
for _, name in ipairs({ "HintMessageCN_Hans", "HintMessageCN_Hant", "HintMessageEN" }) do
  -- A userdata, so that # gives the entry count.
  local t = newproxy(true)
  local m = getmetatable(t)
  m.__index = function(_, code) return get(name, code) end
  m.__newindex = function(_, code, text) set(name, code, text) end
  m.__len = function() return count(name) end
  m.__tostring = function() return "Global." .. name end
  live[t] = name
  rawset(functions, name, t)
end
mt.__newindex = function(proxy, key, value)
  if live[rawget(functions, key)] and (live[value] or type(value) == "table") then
    local list = {}
    if live[value] then
      for code = 0, count(live[value]) - 1 do list[#list + 1] = get(live[value], code) end
    elseif rawget(value, 0) ~= nil then
      local code = 0
      while value[code] ~= nil do list[#list + 1] = value[code]; code = code + 1 end
    else
      for i = 1, #value do list[i] = value[i] end
    end
    return replace(key, list)
  end
  return assign(proxy, key, value)
end
)lua";

void BindHintTables(script::LuaState& lua) {
    lua.Function("__brimble_hint_get", [](const std::string& name, double code) -> std::optional<std::string> {
        auto& table = HintTable(name);
        if (code < 0 || code != static_cast<double>(static_cast<std::size_t>(code)) || code >= table.size())
            return std::nullopt;
        return table[static_cast<std::size_t>(code)];
    });
    lua.Function("__brimble_hint_set", [](const std::string& name, double code, const std::string& text) {
        auto& table = HintTable(name);
        if (code < 0 || code != static_cast<double>(static_cast<std::size_t>(code)) || code > table.size())
            throw std::out_of_range("Global." + name + ": no hint code " + std::to_string(code) + " (codes 0 to " +
                                    std::to_string(table.size()) + ")");
        const auto at = static_cast<std::size_t>(code);
        if (at == table.size()) table.push_back(text);
        else table[at] = text;
    });
    lua.Function("__brimble_hint_count", [](const std::string& name) { return HintTable(name).size(); });
    lua.Function("__brimble_hint_replace", [](const std::string& name, std::vector<std::string> list) {
        HintTable(name) = std::move(list);
    });
    lua.DoString(kHintTables, "=hint tables");
}

}  // namespace

void BindGlobal(script::LuaState& lua) {
    BindEnums(lua);
    BindGateRecords(lua);
    BindPrefs(lua);

    using G = Global;
    lua.StaticClass("Global")
        // Client and build
        .Field("ChannelId", &G::ChannelId)
        .Field("MajorVersion", &G::MajorVersion)
        .Field("MinorVersion", &G::MinorVersion)
        .Field("ProductMode", &G::ProductMode)
        .Field("KeyValueGeneral", &G::KeyValueGeneral)
        .Field("KeyValueLua", &G::KeyValueLua)
        .Field("KeyValueProto", &G::KeyValueProto)
        .Field("LANGUAGE_CN_HANS", &G::LANGUAGE_CN_HANS)  // constants: read-only
        .Field("LANGUAGE_EN", &G::LANGUAGE_EN)
        .Field("LANGUAGE_CN_HANT", &G::LANGUAGE_CN_HANT)
        .Field("fitWidth", &G::fitWidth)
        .Field("fitHeight", &G::fitHeight)
        // Links and announcements
        .Field("GateProxy", &G::GateProxy)
        .Field("UploadQuestionLink", &G::UploadQuestionLink)
        .Field("PackageUpdateLink", &G::PackageUpdateLink)
        .Field("PackageUpdateHint", &G::PackageUpdateHint)
        .Field("EnablePackageUpdateHint", &G::EnablePackageUpdateHint)
        // What the gate announced
        .Field("SvnVersion", &G::SvnVersion)
        .Field("ServerStatus", &G::ServerStatus)
        .Field("MinServerVersion", &G::MinServerVersion)
        .Field("MaxServerVersion", &G::MaxServerVersion)
        .Field("CheckServerVersion", &G::CheckServerVersion)
        .Field("UseBackDoor", &G::UseBackDoor)
        .Field("SpecialSwitch", &G::SpecialSwitch)
        .Field("MaintainDesc", &G::MaintainDesc)
        // Hint tables: see BindHintTables (reading gives the live table, indexed by hint code).
        .Field("HintMessageCN_Hans", &G::HintMessageCN_Hans)
        .Field("HintMessageCN_Hant", &G::HintMessageCN_Hant)
        .Field("HintMessageEN", &G::HintMessageEN)
        // Server directory
        .Field("GateHost", &G::GateHost)
        .Field("GatePort", &G::GatePort)
        .Field("GameHost", &G::GameHost)
        .Field("GamePort", &G::GamePort)
        .Field("ResourceHost", &G::ResourceHost)
        .Field("ResourcePostfix", &G::ResourcePostfix)
        .Field("GateAddressSource", &G::GateAddressSource)
        .Field("GameAddressSource", &G::GameAddressSource)
        .Field("ResourceAddressSource", &G::ResourceAddressSource)
        .Field("GateAddress", &G::GateAddress)
        .Field("GameAddress", &G::GameAddress)
        .Field("ResourceAddress", &G::ResourceAddress)
        // Versions
        .Function("CurrentBigVersion", &G::CurrentBigVersion)
        .Function("GetBigVersion", script::Overload(
            static_cast<std::int32_t (*)(std::int32_t, std::int32_t)>(&G::GetBigVersion),
            [](const std::string& versionString) { return G::GetBigVersion(versionString); }))
        .Function("IsGreaterEqualThanVersion", &G::IsGreaterEqualThanVersion)
        .Function("IsGreaterThanVersion", &G::IsGreaterThanVersion)
        .Function("IsLessEqualThanVersion", &G::IsLessEqualThanVersion)
        .Function("IsLessThanVersion", &G::IsLessThanVersion)
        .Function("IsCheckVersion", &G::IsCheckVersion)
        // Device and platform
        .Property("deviceIdentifier", &G::deviceIdentifier)
        .Property("httpPrefix", &G::httpPrefix)
        .Property("currentPlatform", &G::currentPlatform)
        .Function("OpenURL", &G::OpenURL)
        // Address cache, addresses, URLs, proxy, sources
        .Function("GetServerCache", &G::GetServerCache)
        .Function("SetServerCache", &G::SetServerCache)
        .Function("CleanServerCache", &G::CleanServerCache)
        .Function("ResetAddress", &G::ResetAddress)
        .Function("SetServerAddress", &G::SetServerAddress)
        .Function("GateUrlOf", &G::GateUrlOf)
        .Function("GameUrlOf", &G::GameUrlOf)
        .Property("GameUrl", &G::GameUrl)
        .Function("ResourceUrlOf", &G::ResourceUrlOf)
        .Function("SetGameProxy", &G::SetGameProxy)
        .Function("IsIPAddress", &G::IsIPAddress)
        .Function("PeekNextAddressSource", &G::PeekNextAddressSource)
        .Function("HasNextAddressSource", &G::HasNextAddressSource)
        .Function("NeedCheckAddress", &G::NeedCheckAddress)
        .Function("GetCheckUrl", &G::GetCheckUrl)
        // Gate answer
        .Function("ApplyGateInfo", &G::ApplyGateInfo)
        // Language and hint texts
        .Function("GetLanguage", &G::GetLanguage)
        .Function("SetLanguage", &G::SetLanguage)
        .Function("GetValidLangauge", &G::GetValidLangauge)
        .Function("GetHintMessage", &G::GetHintMessage)
        .Function("GetHttpHintMessage", script::Overload(
            [](const http::HttpRequest& request) { return G::GetHttpHintMessage(request); },
            static_cast<std::string (*)(http::RequestState, bool, int)>(&G::GetHttpHintMessage)));
    BindHintTables(lua);
}

}  // namespace brimble
