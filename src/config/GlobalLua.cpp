/*
 * Publishes the host's static configuration to Lua. BindGlobal registers the enumerations, the
 * gate records, the Prefs store and then the Global table, whose fields point at the static
 * members themselves, so scripts and C++ work on one set of values. Last, BindHintTables runs a
 * Lua chunk that puts live objects in place of the copied hint lists; these reach the C++ vectors
 * through four helper functions. The chunk alters the metatable of Global, so it can run only
 * after Global has been registered.
 */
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
    lua.Enum("ServerType", "The kinds of server the host talks to.").Values(kServerTypeNames);
    // These values travel both ways: scripts compare GateAddressSource, GameAddressSource and
    // ResourceAddressSource of Global with them, and pass them to SetServerAddress,
    // PeekNextAddressSource and HasNextAddressSource.
    lua.Enum("NetworkAddressSource",
             "How a server's current address was found, in the order the sources are tried: Unknown starts a "
             "fresh resolution, None means it failed.")
        .Values(kNetworkAddressSourceNames);
    // A code is a position in the hint tables, not a key that is looked up. Moving or inserting an
    // enumerator therefore means making the same change in all three default tables in
    // HintTexts.cpp, or every later code shows its neighbour's text.
    lua.Enum("HintCode", "Index into the hint text tables (Global.GetHintMessage).").Values(kHintCodeNames);
}

// The gate answer records, by value: a script reads an answer with GateInfo.CreateFromJSON
// and gets its own copy.
void BindGateRecords(script::LuaState& lua) {
    // hintSwitch reaches the scripts as the integer of the answer, whereas
    // Global.EnablePackageUpdateHint is the bool that ApplyGateInfo makes of it. In Lua the number
    // 0 counts as true, so a script has to compare the field with 0 instead of testing it
    // directly.
    lua.Class<PackageUpdateData>("PackageUpdateData", "One package-update entry of a gate answer (a copy).")
        .Field("ChannelID", &PackageUpdateData::ChannelID, "The channel the entry is for.")
        .Field("UpdateLink", &PackageUpdateData::UpdateLink, "Where the new package is downloaded.")
        .Field("Remark", &PackageUpdateData::Remark, "The announcement text.")
        .Field("hintSwitch", &PackageUpdateData::hintSwitch, "Whether the announcement is shown.");
    // GameVersion, GameServer and Resource are handed over as the undivided texts of the answer.
    // ApplyGateInfo does the splitting at ':' and puts the pieces into Global, so a script that
    // wants the host or port of the entry in use reads Global.GameHost and Global.GamePort, not
    // this record.
    lua.Class<ServerListData>("ServerListData", "One server-list entry of a gate answer (a copy).")
        .Field("ServerKey", &ServerListData::ServerKey, "The entry's key.")
        .Field("GameVersion", &ServerListData::GameVersion,
               "\"min.max\" server versions, each \"major.minor\" (four pieces in all).")
        .Field("Platform", &ServerListData::Platform,
               "The platform the entry is for (matched against Global.currentPlatform).")
        .Field("Name", &ServerListData::Name, "The server's display name.")
        .Field("GameServer", &ServerListData::GameServer, "\"host:port\" of the game server.")
        .Field("Resource", &ServerListData::Resource, "\"host/postfix\" of the resource server.")
        .Field("MaintainDesc", &ServerListData::MaintainDesc, "The maintenance text.")
        .Field("Status", &ServerListData::Status, "The server status.")
        .Field("ProxyAddress", &ServerListData::ProxyAddress, "A proxy for the game's HTTP requests, or empty.")
        .Field("WhiteList", &ServerListData::WhiteList, "Device identifiers allowed in during maintenance.")
        .Field("SpecialSwitch", &ServerListData::SpecialSwitch, "A text passed on to the scripts.");
    // This reader expects the directory object alone. Since unnamed members are ignored and
    // missing ones read as empty, the text of a whole answer given to it produces two empty lists
    // and no error; GateInfo.CreateFromJSON is the reader for that text.
    lua.Class<GateData>("GateData", "The directory part of a gate answer.")
        .Field("ServerList", &GateData::ServerList, "The server-list entries.")
        .Field("PackageUpdate", &GateData::PackageUpdate, "The package-update entries.")
        .Function("CreateFromJSON", &GateData::CreateFromJSON,
                  "GateData.CreateFromJSON(json): the record read from a JSON text; raises naming the member that "
                  "is wrong.");
    // This is the record Global.ApplyGateInfo takes. That function looks at ServerInfo only:
    // StatusCode and Debug do not influence what it applies, so a script that cares about them has
    // to read them from here itself.
    lua.Class<GateInfo>("GateInfo", "A whole gate answer, as the gate query deciphers it.")
        .Field("StatusCode", &GateInfo::StatusCode, "The answer's status code.")
        .Field("Debug", &GateInfo::Debug, "The answer's debug flag.")
        .Field("ServerInfo", &GateInfo::ServerInfo, "The directory.")
        .Function("CreateFromJSON", &GateInfo::CreateFromJSON,
                  "GateInfo.CreateFromJSON(json): the answer read from a JSON text; raises naming the member that "
                  "is wrong.");
}

void BindPrefs(script::LuaState& lua) {
    // The store is the one HintTexts keeps the chosen language in. A script that writes the
    // "Language" key here changes the language of the next hint text just as Global.SetLanguage
    // does, except that SetLanguage also saves at once. The two getters are wrapped in lambdas
    // because their default may be left out; the other functions are bound directly.
    lua.StaticClass("Prefs", "The device's persistent key-value store (integers and texts).")
        .Function(
            "GetInt",
            [](const std::string& key, std::optional<int> defaultValue) {
                // An omitted default arrives as an empty optional and becomes 0. With nothing
                // stored under a key, GetInt(key) gives 0 and GetInt(key, 7) gives 7. A stored 0
                // and a missing key thus look alike without a default; HasKey tells them apart.
                return Prefs::GetInt(key, defaultValue.value_or(0));
            },
            "Prefs.GetInt(key[, default]): the stored integer, or default (0).")
        .Function("SetInt", &Prefs::SetInt,
                  "Prefs.SetInt(key, value): stores an integer (written to disk by Prefs.Save or at exit).")
        .Function(
            "GetString",
            [](const std::string& key, std::optional<std::string> defaultValue) {
                return Prefs::GetString(key, defaultValue.value_or(""));
            },
            "Prefs.GetString(key[, default]): the stored text, or default (\"\").")
        .Function("SetString", &Prefs::SetString,
                  "Prefs.SetString(key, value): stores a text (written to disk by Prefs.Save or at exit).")
        .Function("HasKey", &Prefs::HasKey, "Prefs.HasKey(key): whether anything is stored under key.")
        .Function("DeleteKey", &Prefs::DeleteKey, "Prefs.DeleteKey(key): removes the key.")
        .Function("Save", &Prefs::Save, "Prefs.Save(): writes the store to disk now.");
}

// Returns a reference to the static vector itself, so what the helpers below write through it is
// what GetHintMessage reads next. The three names have to agree with the list in the Lua chunk and
// with the field names of Global. An unknown name throws, so a misspelling cannot quietly work on
// some other table.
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

// Works in two halves: four C++ helpers that take a table name and do the range checks, then the
// chunk that wraps them in one object per table. The helpers are global only for the moment
// between registration and the chunk's first lines, which keep them in locals and set the globals
// to nil. They must all be registered before the chunk runs, since it captures whatever the
// globals hold then.
void BindHintTables(script::LuaState& lua) {
    // The code is taken as a double because that is what a Lua number is here; a fraction can then
    // be recognised and refused instead of being cut down to a neighbouring code.
    lua.Function("__brimble_hint_get", [](const std::string& name, double code) -> std::optional<std::string> {
        auto& table = HintTable(name);
        // The sign is tested first because converting a negative double to size_t is undefined.
        // The round trip through size_t then catches fractions: 1.5 becomes 1, which differs from
        // 1.5. With 18 entries the codes 0 to 17 pass and 18 yields no value, so reading past the
        // end is no error, unlike GetHintMessage, which throws.
        if (code < 0 || code != static_cast<double>(static_cast<std::size_t>(code)) || code >= table.size())
            return std::nullopt;
        return table[static_cast<std::size_t>(code)];
    });
    lua.Function("__brimble_hint_set", [](const std::string& name, double code, const std::string& text) {
        auto& table = HintTable(name);
        // The upper bound is one looser than in the getter: a code equal to the size is accepted
        // and appends. With 18 entries, code 17 overwrites the last text, 18 adds a new one and 19
        // throws. A table can therefore grow by one entry at a time but never gets a gap, and an
        // emptied table can be refilled from code 0.
        if (code < 0 || code != static_cast<double>(static_cast<std::size_t>(code)) || code > table.size())
            throw std::out_of_range("Global." + name + ": no hint code " + std::to_string(code) + " (codes 0 to " +
                                    std::to_string(table.size()) + ")");
        const auto at = static_cast<std::size_t>(code);
        // This case has to be split off, as table[at] with at equal to the size would be outside
        // the vector.
        if (at == table.size())
            table.push_back(text);
        else
            table[at] = text;
    });
    // Serves the # operator of the live tables and bounds the chunk's copying loop. It is a count,
    // so the last valid code is one less: # gives 18 for a default table, whose codes end at 17.
    lua.Function("__brimble_hint_count", [](const std::string& name) { return HintTable(name).size(); });
    // The list arrives in code order, its first element being code 0, because the chunk has
    // already sorted out how the script indexed its table. The whole vector is exchanged, so a
    // shorter list drops the codes beyond its end: after a list of two texts, GetHintMessage
    // throws for code 2 and above.
    lua.Function("__brimble_hint_replace",
                 [](const std::string& name, std::vector<std::string> list) { HintTable(name) = std::move(list); });
    // Assignments to Global pass through the chunk's own __newindex, which handles the three hint
    // names and forwards other keys to the earlier handler. Both {"", "Offline"} and {[0] = "",
    // "Offline"} make "Offline" the text of code 1; the form with an entry at 0 is read up to its
    // first nil. Assigning one live table to another copies the texts first, so the two stay
    // separate afterwards. newproxy, which creates the live objects, belongs to Lua 5.1 and LuaJIT
    // and is gone from later standard Lua.
    lua.DoString(kHintTables, "=hint tables");
}

}  // namespace

// Global inherits from all the concern classes, and its members are named through it here. A name
// must therefore be unique among the concerns: if two of them declared the same one, &G::name
// would be ambiguous and would not compile. RestoreDefaults is such a shared name, which is why
// resetting goes through RestoreConfigDefaults with each class spelt out.
void BindGlobal(script::LuaState& lua) {
    BindEnums(lua);
    BindGateRecords(lua);
    BindPrefs(lua);

    using G = Global;
    // A field is bound by the address of its static variable, so a script's write is a bare
    // assignment that runs no other code: setting GateProxy does not call SetGameProxy, though
    // ApplyGateInfo compares the next proxy address with the new value. Properties are bound to
    // functions instead and have no variable of their own to overwrite. Where a function has
    // several overloads, the static_cast or the lambda selects the one that is meant, since the
    // bare name would be ambiguous.
    lua.StaticClass("Global",
                    "The host's settings, the server directory, version arithmetic and hint texts. Settings come from "
                    "their defaults, the settings file and the gate answer; the scripts may read and overwrite them.")
        // Client and build
        .Field("ChannelId", &G::ChannelId, "The distribution channel (default 2).")
        .Field("MajorVersion", &G::MajorVersion, "The client's major version (default 1).")
        .Field("MinorVersion", &G::MinorVersion, "The client's minor version (default 0).")
        .Field(
            "Platform", &G::Platform,
            "The platform name matched against the gate's server list (default \"android\"; settings file Global.Platform).")
        .Field("ProductMode", &G::ProductMode, "A mode number for the scripts (default 3); the host does not read it.")
        .Field("KeyValueGeneral", &G::KeyValueGeneral, "The scripts' general cipher key (from the settings file).")
        .Field("KeyValueLua", &G::KeyValueLua, "The key stored script files are deciphered with (from the settings file).")
        .Field("KeyValueProto", &G::KeyValueProto,
               "The key of protocol payloads and the gate query (from the settings file).")
        .Field("LANGUAGE_CN_HANS", &G::LANGUAGE_CN_HANS,
               "Language code 1: simplified Chinese.")  // constants: read-only
        .Field("LANGUAGE_EN", &G::LANGUAGE_EN, "Language code 2: English.")
        .Field("LANGUAGE_CN_HANT", &G::LANGUAGE_CN_HANT, "Language code 3: traditional Chinese.")
        .Field("fitWidth", &G::fitWidth, "Screen-fit flag for the scripts; the host does not read it.")
        .Field("fitHeight", &G::fitHeight, "Screen-fit flag for the scripts; the host does not read it.")
        // Links and announcements
        .Field("GateProxy", &G::GateProxy, "Proxy of the gate query; empty for none.")
        .Field("UploadQuestionLink", &G::UploadQuestionLink,
               "The problem-report page; when not empty, error dialogs offer the report button.")
        .Field("PackageUpdateLink", &G::PackageUpdateLink, "Where a new package is downloaded (from the gate answer).")
        .Field("PackageUpdateHint", &G::PackageUpdateHint, "The package-update announcement (from the gate answer).")
        .Field("EnablePackageUpdateHint", &G::EnablePackageUpdateHint, "Whether the package-update announcement is shown.")
        // What the gate announced
        .Field("SvnVersion", &G::SvnVersion,
               "The resource revision, appended as \"?v=\" to resource URLs (from the gate answer).")
        .Field("ServerStatus", &G::ServerStatus, "The server status (from the gate answer).")
        .Field("MinServerVersion", &G::MinServerVersion, "The lowest server big version (from the gate answer).")
        .Field("MaxServerVersion", &G::MaxServerVersion, "The highest server big version (from the gate answer).")
        .Field("CheckServerVersion", &G::CheckServerVersion, "The server version under review (from the gate answer).")
        .Field("UseBackDoor", &G::UseBackDoor, "Whether this device is on the gate's white list.")
        .Field("SpecialSwitch", &G::SpecialSwitch, "A text the gate passes on to the scripts.")
        .Field("MaintainDesc", &G::MaintainDesc, "The maintenance text (from the gate answer).")
        // Hint tables: see BindHintTables (reading gives the live table, indexed by hint code).
        .Field("HintMessageCN_Hans", &G::HintMessageCN_Hans,
               "Hint texts in simplified Chinese: reading gives a copy as a list (entry k + 1 holds code k); "
               "assigning a list replaces the table.")
        .Field("HintMessageCN_Hant", &G::HintMessageCN_Hant, "Hint texts in traditional Chinese, as HintMessageCN_Hans.")
        .Field("HintMessageEN", &G::HintMessageEN, "Hint texts in English, as HintMessageCN_Hans.")
        // Server directory
        .Field("GateHost", &G::GateHost, "The gate server's domain (from the settings file).")
        .Field("GatePort", &G::GatePort, "The gate server's port; not positive for the default HTTP port.")
        .Field("GameHost", &G::GameHost, "The game server's host (from the gate answer).")
        .Field("GamePort", &G::GamePort, "The game server's port (from the gate answer).")
        .Field("ResourceHost", &G::ResourceHost, "The resource server's domain (from the gate answer).")
        .Field("ResourcePostfix", &G::ResourcePostfix, "The path on the resource server; empty for the root.")
        .Field("GateAddressSource", &G::GateAddressSource,
               "Where the gate's current address came from (NetworkAddressSource).")
        .Field("GameAddressSource", &G::GameAddressSource,
               "Where the game server's current address came from (NetworkAddressSource).")
        .Field("ResourceAddressSource", &G::ResourceAddressSource,
               "Where the resource server's current address came from (NetworkAddressSource).")
        .Field("GateAddress", &G::GateAddress, "The gate server's current address.")
        .Field("GameAddress", &G::GameAddress, "The game server's current address.")
        .Field("ResourceAddress", &G::ResourceAddress, "The resource server's current address.")
        // Versions
        .Function("CurrentBigVersion", &G::CurrentBigVersion,
                  "Global.CurrentBigVersion(): MajorVersion * 10000 + MinorVersion.")
        .Function("GetBigVersion",
                  script::Overload(static_cast<std::int32_t (*)(std::int32_t, std::int32_t)>(&G::GetBigVersion),
                                   [](const std::string& versionString) { return G::GetBigVersion(versionString); }),
                  "Global.GetBigVersion(major, minor) or (\"major.minor\"): the big version; 0 unless the text "
                  "has two pieces; raises when a piece is not a number.")
        .Function("IsGreaterEqualThanVersion", &G::IsGreaterEqualThanVersion,
                  "(major, minor): the client's big version >= the given one.")
        .Function("IsGreaterThanVersion", &G::IsGreaterThanVersion,
                  "(major, minor): the client's big version > the given one.")
        .Function("IsLessEqualThanVersion", &G::IsLessEqualThanVersion,
                  "(major, minor): the client's big version <= the given one.")
        .Function("IsLessThanVersion", &G::IsLessThanVersion, "(major, minor): the client's big version < the given one.")
        .Function("IsCheckVersion", &G::IsCheckVersion, "Whether the client runs as the version under review: always false.")
        // Device and platform
        .Property("deviceIdentifier", &G::deviceIdentifier, "The device's identifier (sent as \"Mac\" with the gate query).")
        .Property("httpPrefix", &G::httpPrefix, "\"http://\".")
        .Property("currentPlatform", &G::currentPlatform,
                  "The platform name matched against the gate's server list (setting Global.Platform, default "
                  "\"android\").")
        .Function("OpenURL", &G::OpenURL,
                  "Global.OpenURL(url): opens an http or https URL in the web browser (logged where there is "
                  "none).")
        // Address cache, addresses, URLs, proxy, sources
        .Function("GetServerCache", &G::GetServerCache,
                  "Global.GetServerCache(serverType): the cached \"domain;address\" text, or empty.")
        .Function("SetServerCache", &G::SetServerCache,
                  "Global.SetServerCache(serverType, text): stores the cache text and saves the store at once.")
        .Function("CleanServerCache", &G::CleanServerCache,
                  "Global.CleanServerCache(serverType): removes the cached address.")
        .Function("ResetAddress", &G::ResetAddress,
                  "Global.ResetAddress(): empties the game and resource hosts, postfix and the three addresses; "
                  "the gate settings stay.")
        .Function("SetServerAddress", &G::SetServerAddress,
                  "Global.SetServerAddress(serverType, address, source): records a server's current address and "
                  "where it came from.")
        .Function("GateUrlOf", &G::GateUrlOf, "Global.GateUrlOf(host): \"http://host[:GatePort]/\".")
        .Function("GameUrlOf", &G::GameUrlOf, "Global.GameUrlOf(host): \"http://host[:GamePort]/\".")
        .Property("GameUrl", &G::GameUrl, "GameUrlOf(GameHost).")
        .Function("ResourceUrlOf", &G::ResourceUrlOf, "Global.ResourceUrlOf(host): \"http://host/[ResourcePostfix/]\".")
        .Function("SetGameProxy", &G::SetGameProxy,
                  "Global.SetGameProxy(uri): sets the HTTP client's proxy; empty clears it.")
        .Function("IsIPAddress", &G::IsIPAddress,
                  "Global.IsIPAddress(text): whether the text is a numeric IPv4 or IPv6 address.")
        .Function("PeekNextAddressSource", &G::PeekNextAddressSource,
                  "Global.PeekNextAddressSource(source, domain): the source the resolver tries after source.")
        .Function("HasNextAddressSource", &G::HasNextAddressSource,
                  "Global.HasNextAddressSource(source): whether another source follows.")
        .Function("NeedCheckAddress", &G::NeedCheckAddress,
                  "Global.NeedCheckAddress(serverType): gate and resource addresses are tested before use, game "
                  "addresses not.")
        .Function("GetCheckUrl", &G::GetCheckUrl,
                  "Global.GetCheckUrl(serverType, ip): the URL that tests a candidate address; empty for untested "
                  "types.")
        // Gate answer
        .Function("ApplyGateInfo", &G::ApplyGateInfo,
                  "Global.ApplyGateInfo(info): applies a gate answer to the settings; false when it has no entry "
                  "for this platform; raises when that entry is malformed.")
        // Language and hint texts
        .Function("GetLanguage", &G::GetLanguage,
                  "Global.GetLanguage(): the language code stored under \"Language\", or -1.")
        .Function("SetLanguage", &G::SetLanguage,
                  "Global.SetLanguage(code): stores the code under \"Language\" and saves the store.")
        .Function("GetValidLangauge", &G::GetValidLangauge,
                  "Global.GetValidLangauge(): the stored code when it is 1 to 3, else one from the system language "
                  "(2, English, for anything not Chinese). Spelt so on purpose.")
        .Function("GetHintMessage", &G::GetHintMessage,
                  "Global.GetHintMessage(code): the hint text in the language in effect; raises for a code outside "
                  "the table.")
        .Function("GetHttpHintMessage",
                  script::Overload([](const http::HttpRequest& request) { return G::GetHttpHintMessage(request); },
                                   static_cast<std::string (*)(http::RequestState, bool, int)>(&G::GetHttpHintMessage)),
                  "Global.GetHttpHintMessage(request) or (state, hasResponse, status): the hint text for a "
                  "request's outcome; empty for success.");
    // Has to follow the registration above, because the chunk fetches the metatable of Global and
    // stores its live tables there under the names of the three hint fields. Without this step
    // Global.HintMessageEN would be a list copy starting at 1, and writing an entry of it would
    // not reach the text the host shows.
    BindHintTables(lua);
}

}  // namespace brimble
