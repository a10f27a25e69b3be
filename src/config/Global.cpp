/*
 * Holds the process-wide client settings and turns them into server URLs, version comparisons and
 * localized hint texts. ApplyGateInfo copies the matching parts of a gate answer into the static
 * members, and the URL builders, GetCheckUrl and the proxy setup work from those values. Address
 * resolution is driven by the caller: PeekNextAddressSource and HasNextAddressSource give the
 * order, SetServerAddress records the outcome, and the cache methods keep text in the persistent
 * store. Results are computed from the statics at each call, so a URL built before a gate answer
 * is applied can differ from one built after it.
 */
#include "config/Global.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <limits>

#include "config/GateInfo.h"
#include "framework/AppConst.h"
#include "platform/device/Browser.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpRequest.h"

namespace brimble {

namespace {

using engine::Log;
using engine::Prefs;

// The position in the table is the HintCode value, so entries must stay in enum order in all three
// tables; for example, index 14 is Retry. Index 0 is the empty text for HintCode::None and keeps
// the others aligned.
const std::vector<std::string> kHintsCN_Hans = {
    "",
    "无法连接到网络",
    "网关",
    "资源服务器",
    "游戏服务器",
    "请求出错",
    "请求被取消",
    "请求连接超时",
    "请求处理超时",
    "请求返回错误码",
    "下载启动文件",
    "下载游戏文件",
    "更新启动文件",
    "更新游戏文件",
    "重试",
    "问题上报",
    "磁盘空间不足，请确保设备有充足的存储空间",
    "飞船正在驶入玥珈星系...",
};

// The traditional Chinese entry for the gate is the simplified text, as the table has it.
const std::vector<std::string> kHintsCN_Hant = {
    "",
    "無法連接到網路",
    "网关",
    "資原伺服器",
    "遊戲伺服器",
    "請求出錯",
    "請求被取消",
    "請求連接逾時",
    "請求處理超時",
    "請求返回錯誤碼",
    "下載開機檔案",
    "下載遊戲檔",
    "更新開機檔案",
    "更新遊戲檔",
    "重試",
    "問題上報",
    "磁碟空間不足，請確保設備有充足的存儲空間",
    "飛船正在駛入玥珈星系...",
};

// A new HintCode needs an entry at the same index here and in both Chinese tables, otherwise
// GetHintMessage throws in the language that lacks it.
const std::vector<std::string> kHintsEN = {
    "",
    "Unable to connect to the network",
    "Gateway",
    "Resource Server",
    "Game Server",
    "Request error",
    "Request cancelled",
    "Connection timed out",
    "Process timed out",
    "Error code",
    "Download startup files",
    "Download game files",
    "Update startup files",
    "Update game files",
    "Retry",
    "Report",
    "Insufficient storage. Please check your disk space",
    "The spaceship is sailing into space...",
};

// Splits at every separator; empty pieces count ("1." gives "1" and "").
std::vector<std::string> Split(std::string_view text, char sep) {
    // The result has at least one piece, even for an empty text, which is why callers may read
    // piece 0 without checking the size.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A decimal 32-bit integer: optional white space around, an optional sign, one or more digits.
// Throws FormatError naming `what`.
std::int32_t ParseDecimal(std::string_view text, const std::string& what) {
    // The trimmed view is separate from text so that the error message can quote the input as it
    // was received.
    std::string_view t = text;
    while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    // Only builds the exception; each call site throws it, so all rejections carry the same
    // wording.
    auto bad = [&]() { return FormatError(what + " \"" + std::string(text) + "\" is not a decimal 32-bit integer"); };
    if (t.empty()) throw bad();
    // The 64-bit accumulator is checked after every digit, so it stays small enough for the next
    // multiplication by ten and a very long digit string cannot overflow it.
    std::int64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') throw bad();
        value = value * 10 + (c - '0');
        // The limit is one above the largest positive value because the sign is applied later:
        // 2147483648 must pass here for "-2147483648" to be accepted. Without the minus sign the
        // same digits are rejected by the range check below.
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) throw bad();
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) throw bad();
    return static_cast<std::int32_t>(value);
}

// inet_pton returns 1 only for a valid bare address. Text already in brackets, such as "[::1]",
// does not parse, so UrlHost leaves it alone and does not bracket it twice.
bool IsIPv6(const std::string& text) {
    in6_addr a6{};
    return !text.empty() && inet_pton(AF_INET6, text.c_str(), &a6) == 1;
}

// The host as it stands in a URL: IPv6 addresses go in brackets.
std::string UrlHost(const std::string& host) { return IsIPv6(host) ? "[" + host + "]" : host; }

std::string UrlOf(const std::string& host, std::int32_t port) {
    std::string url = "http://" + UrlHost(host);
    if (port > 0) url += ":" + std::to_string(port);
    return url + "/";
}

// Ordinal substring search ignoring ASCII letter case. An empty needle matches nothing.
bool ContainsIgnoringCase(const std::string& haystack, const std::string& needle) {
    if (needle.empty() || needle.size() > haystack.size()) return false;
    // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
    // values other than EOF, which a plain char can hold for non-ASCII bytes.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && lower(haystack[i + j]) == lower(needle[j])) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

const std::string kSeparatorLine(54, '=');

}  // namespace

// The public tables are modifiable copies, and the constants above stay unchanged for
// RestoreDefaults to copy back. The constants must be defined earlier in this file, because
// initialization here follows definition order.
std::vector<std::string> Global::HintMessageCN_Hans = kHintsCN_Hans;
std::vector<std::string> Global::HintMessageCN_Hant = kHintsCN_Hant;
std::vector<std::string> Global::HintMessageEN = kHintsEN;

// ---- Versions ----

std::int32_t Global::GetBigVersion(std::int32_t major, std::int32_t minor) {
    // Unsigned arithmetic wraps instead of overflowing; the conversion back keeps the low 32 bits.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(major) * 10000u + static_cast<std::uint32_t>(minor));
}

std::int32_t Global::CurrentBigVersion() { return GetBigVersion(MajorVersion, MinorVersion); }

// "1.2" gives 10002 and "1" or "1.2.3" gives 0, but "1." throws, because it does have two pieces
// and the second is not a number. A return of 0 can therefore mean either "0.0" or a text of
// another shape.
std::int32_t Global::GetBigVersion(std::string_view versionString) {
    const std::vector<std::string> pieces = Split(versionString, '.');
    if (pieces.size() != 2) return 0;
    const std::int32_t major = ParseDecimal(pieces[0], "major version");
    const std::int32_t minor = ParseDecimal(pieces[1], "minor version");
    return GetBigVersion(major, minor);
}

// The four comparisons work on the combined number, so minor versions compare as numbers and not
// as text: 1.10 is 10010 and ranks above 1.9, which is 10009.
bool Global::IsGreaterEqualThanVersion(std::int32_t major, std::int32_t minor) {
    return CurrentBigVersion() >= GetBigVersion(major, minor);
}
bool Global::IsGreaterThanVersion(std::int32_t major, std::int32_t minor) {
    return CurrentBigVersion() > GetBigVersion(major, minor);
}
bool Global::IsLessEqualThanVersion(std::int32_t major, std::int32_t minor) {
    return CurrentBigVersion() <= GetBigVersion(major, minor);
}
bool Global::IsLessThanVersion(std::int32_t major, std::int32_t minor) {
    return CurrentBigVersion() < GetBigVersion(major, minor);
}
bool Global::IsCheckVersion() { return false; }

// ---- Device and platform ----

std::string Global::deviceIdentifier() { return engine::Device::Identifier(); }
std::string Global::httpPrefix() { return "http://"; }
std::string Global::currentPlatform() { return Platform; }
void Global::OpenURL(const std::string& url) { device::Browser::OpenURL(url); }

// ---- Address cache ----

std::string Global::GetServerCacheKey(ServerType serverType) {
    switch (serverType) {
        case ServerType::Gate: return GATE_SERVER_KEY;
        case ServerType::Game: return GAME_SERVER_KEY;
        case ServerType::Resource: return RESOURCE_SERVER_KEY;
        default: return "";
    }
}

std::string Global::GetServerCache(ServerType serverType) { return Prefs::GetString(GetServerCacheKey(serverType), ""); }

void Global::SetServerCache(ServerType serverType, const std::string& value) {
    Prefs::SetString(GetServerCacheKey(serverType), value);
    Prefs::Save();
}

// Stores an empty text and does not remove the key. GetServerCache then returns the same as for an
// entry that was never written.
void Global::CleanServerCache(ServerType serverType) { SetServerCache(serverType, ""); }

// ---- Addresses ----

void Global::ResetAddress() {
    // With the sources back at Unknown, PeekNextAddressSource starts again from the first step,
    // and a GamePort of -1 makes GameUrlOf omit the port.
    GameHost.clear();
    GamePort = -1;
    ResourceHost.clear();
    ResourcePostfix.clear();
    GateAddress.clear();
    GameAddress.clear();
    ResourceAddress.clear();
    GateAddressSource = GameAddressSource = ResourceAddressSource = NetworkAddressSource::Unknown;
}

// The address and its source are written together so that the source always describes the address
// beside it. The configured host names are not touched.
void Global::SetServerAddress(ServerType serverType, const std::string& address, NetworkAddressSource addressSource) {
    switch (serverType) {
        case ServerType::Gate:
            GateAddress = address;
            GateAddressSource = addressSource;
            break;
        case ServerType::Game:
            GameAddress = address;
            GameAddressSource = addressSource;
            break;
        case ServerType::Resource:
            ResourceAddress = address;
            ResourceAddressSource = addressSource;
            break;
        default:
            break;
    }
}

// ---- URLs ----

std::string Global::GateUrlOf(const std::string& host) { return UrlOf(host, GatePort); }
std::string Global::GameUrlOf(const std::string& host) { return UrlOf(host, GamePort); }
std::string Global::GameUrl() { return GameUrlOf(GameHost); }

std::string Global::ResourceUrlOf(const std::string& host) {
    std::string url = "http://" + UrlHost(host);
    if (!ResourcePostfix.empty()) url += "/" + ResourcePostfix;
    return url + "/";
}

void Global::SetGameProxy(const std::string& uri) {
    if (uri.empty()) {
        http::HttpClient::ClearGlobalProxy();
        return;
    }
    // Only an HTTP proxy is used: another scheme (socks5://, https://...) would change how
    // every request leaves the device, so it is refused and the proxy stays as it was.
    if (const auto colon = uri.find("://"); colon != std::string::npos) {
        std::string scheme = uri.substr(0, colon);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "http") {
            Log::Error("proxy address refused, only an HTTP proxy is used: " + uri);
            return;
        }
    }
    http::HttpClient::SetGlobalProxy(uri);
}

// ---- Address sources ----

bool Global::IsIPAddress(const std::string& ipString) {
    if (ipString.empty()) return false;
    in_addr a4{};
    // Only the text form is examined and no name is looked up, so a host name gives false without
    // network traffic.
    return inet_pton(AF_INET, ipString.c_str(), &a4) == 1 || IsIPv6(ipString);
}

// A host name goes through Unknown, Cache, DPlus, Dns and DomainProxy; an IP address goes from
// Unknown straight to DomainIP. The domain matters only in the Unknown step. The last sources lead
// back to Unknown, so a loop must ask HasNextAddressSource first or it starts over.
NetworkAddressSource Global::PeekNextAddressSource(NetworkAddressSource addressSource, const std::string& domain) {
    switch (addressSource) {
        case NetworkAddressSource::Unknown:
            return IsIPAddress(domain) ? NetworkAddressSource::DomainIP : NetworkAddressSource::Cache;
        case NetworkAddressSource::Cache: return NetworkAddressSource::DPlus;
        case NetworkAddressSource::DPlus: return NetworkAddressSource::Dns;
        case NetworkAddressSource::Dns: return NetworkAddressSource::DomainProxy;
        default: return NetworkAddressSource::Unknown;
    }
}

// The cases that return false are the ends of the chain in PeekNextAddressSource; a source added
// there may need a matching case here.
bool Global::HasNextAddressSource(NetworkAddressSource addressSource) {
    switch (addressSource) {
        case NetworkAddressSource::None:
        case NetworkAddressSource::DomainIP:
        case NetworkAddressSource::DomainProxy:
            return false;
        default:
            return true;  // Unknown, Cache, DPlus, Dns and any value outside the enumeration
    }
}

// Must name the same types for which GetCheckUrl builds a URL; a type added only here would be
// tested against an empty URL.
bool Global::NeedCheckAddress(ServerType serverType) {
    return serverType == ServerType::Gate || serverType == ServerType::Resource;
}

std::string Global::GetCheckUrl(ServerType serverType, const std::string& ip) {
    switch (serverType) {
        case ServerType::Resource:
            // Uses the revision and postfix in effect now, so the gate answer has to be applied
            // first. Until then a default configuration asks for "?v=0".
            return ResourceUrlOf(ip) + AppConst::LAUNCH_FILE_NAME + "?v=" + std::to_string(SvnVersion);
        case ServerType::Gate:
            return GateUrlOf(ip) + "Vendrel/ServerInfo";
        default:
            return "";
    }
}

// ---- Gate answer ----

bool Global::ApplyGateInfo(const GateInfo& info) {
    const GateData& data = info.ServerInfo;

    // The package announcement for this build's channel, ahead of the server list.
    for (const PackageUpdateData& p : data.PackageUpdate) {
        // Only the first entry for the channel counts. When there is none, the earlier link, hint
        // and switch stay as they were.
        if (p.ChannelID != ChannelId) continue;
        Log::Info(kSeparatorLine);
        Log::Info("update link: " + p.UpdateLink);
        Log::Info("update hint: " + p.Remark);
        Log::Info("hint switch: " + std::to_string(p.hintSwitch));
        PackageUpdateLink = p.UpdateLink;
        PackageUpdateHint = p.Remark;
        EnablePackageUpdateHint = p.hintSwitch != 0;
        break;
    }

    // Entries are logged up to and including the first one for this platform, and those after it
    // are not looked at. The platform comparison is exact, including letter case.
    for (const ServerListData& e : data.ServerList) {
        Log::Info(kSeparatorLine);
        Log::Info("platform: " + e.Platform);
        Log::Info("version: " + e.GameVersion);
        Log::Info("game server: " + e.GameServer);
        Log::Info("resources server: " + e.Resource);
        Log::Info("proxy address: " + e.ProxyAddress);
        Log::Info("white list: " + e.WhiteList);
        if (e.Platform != currentPlatform()) continue;

        // Each setting is written as soon as its piece is read, so a malformed piece leaves
        // the settings before it set.
        try {
            const std::vector<std::string> game = Split(e.GameServer, ':');
            GameHost = game[0];
            // "example:9000" gives port 9000 and "example" gives -1. "example:" throws, since its
            // second piece exists but is empty, and GameHost has already been replaced by then.
            GamePort = game.size() >= 2 ? ParseDecimal(game[1], "GameServer port") : -1;

            const std::vector<std::string> resource = Split(e.Resource, ':');
            ResourceHost = resource[0];
            ResourcePostfix = resource.size() >= 2 ? resource[1] : std::string();

            const std::vector<std::string> version = Split(e.GameVersion, ':');
            // The piece count is checked on access and not up front, so with too few pieces the
            // versions read before the gap are already stored. The returned reference points into
            // version and is valid only inside this block.
            auto piece = [&](size_t i) -> const std::string& {
                if (i >= version.size())
                    throw FormatError("GameVersion \"" + e.GameVersion + "\" has " + std::to_string(version.size()) +
                                      " pieces; four are needed");
                return version[i];
            };
            // "1.0:2.0:1.5:345" sets the minimum to 10000, the maximum to 20000, the check version
            // to 10005 and the revision to 345.
            MinServerVersion = GetBigVersion(piece(0));
            MaxServerVersion = GetBigVersion(piece(1));
            CheckServerVersion = GetBigVersion(piece(2));
            SvnVersion = ParseDecimal(piece(3), "GameVersion revision");
        } catch (const FormatError& err) {
            // Converts the parsing error to the type documented for gate answers. The two
            // exception types have different standard bases, so a caller catching GateAnswerError
            // would miss a FormatError.
            throw GateAnswerError(std::string("gate answer: entry for ") + currentPlatform() + ": " + err.what());
        }

        // Reached only when every piece above was read, so a malformed entry leaves the status,
        // white list result, texts and proxy from before.
        ServerStatus = e.Status;
        // The white list is searched as one text and not split into items. An empty device
        // identifier gives false.
        UseBackDoor = ContainsIgnoringCase(e.WhiteList, deviceIdentifier());
        SpecialSwitch = e.SpecialSwitch;
        MaintainDesc = e.MaintainDesc;
        // When the entry's proxy equals GateProxy, the HTTP client's proxy is left as it is.
        // Otherwise it is replaced, or cleared if the entry names none; GateProxy itself does not
        // change.
        if (GateProxy != e.ProxyAddress) SetGameProxy(e.ProxyAddress);
        return true;
    }
    // No entry matched the platform, so the server settings are unchanged, though the package
    // announcement may already have been updated.
    return false;
}

// ---- Language and hint texts ----

std::int32_t Global::GetLanguage() { return Prefs::GetInt(LANGUAGE_KEY, -1); }

void Global::SetLanguage(std::int32_t languageCode) {
    Prefs::SetInt(LANGUAGE_KEY, languageCode);
    Prefs::Save();
}

std::int32_t Global::GetValidLangauge() {
    // A missing code (-1) or an unknown one falls through to the system language. That choice is
    // not stored, so it is worked out again on each call.
    const std::int32_t stored = GetLanguage();
    if (stored == LANGUAGE_CN_HANS || stored == LANGUAGE_EN || stored == LANGUAGE_CN_HANT) return stored;
    switch (engine::Device::SystemLanguage()) {
        case engine::Language::Chinese:
        case engine::Language::ChineseSimplified:
            return LANGUAGE_CN_HANS;
        case engine::Language::ChineseTraditional:
            return LANGUAGE_CN_HANT;
        default:
            return LANGUAGE_EN;
    }
}

std::string Global::GetHintMessage(HintCode code) {
    const std::int32_t language = GetValidLangauge();
    // Simplified Chinese can be the final branch because GetValidLangauge returns only the three
    // known codes.
    const std::vector<std::string>& table =
        language == LANGUAGE_EN ? HintMessageEN : language == LANGUAGE_CN_HANT ? HintMessageCN_Hant : HintMessageCN_Hans;
    const auto index = static_cast<std::int32_t>(code);
    // The negative test must come before the cast, which would turn -1 into a huge index. The
    // upper bound is the current table size, because the tables are public and can be replaced at
    // run time.
    if (index < 0 || static_cast<size_t>(index) >= table.size())
        throw std::out_of_range("hint code " + std::to_string(index) + " has no text (the table has " +
                                std::to_string(table.size()) + " entries)");
    return table[static_cast<size_t>(index)];
}

std::string Global::GetHttpHintMessage(http::RequestState state, bool hasResponse, int statusCode) {
    using http::RequestState;
    switch (state) {
        case RequestState::Finished: {
            // 304 (Not Modified) counts as success although it is outside the 2xx range. A 404
            // gives "Error code: 404" in English.
            const bool success = (statusCode >= 200 && statusCode <= 299) || statusCode == 304;
            if (hasResponse && !success)
                return GetHintMessage(HintCode::RequestStatusCode) + ": " + std::to_string(statusCode);
            // A finished request without a response also ends here, so an empty text does not
            // prove that the request succeeded.
            return "";
        }
        case RequestState::Error: return GetHintMessage(HintCode::RequestError);
        case RequestState::Aborted: return GetHintMessage(HintCode::RequestAborted);
        case RequestState::ConnectionTimedOut: return GetHintMessage(HintCode::RequestConnectionTimeOut);
        case RequestState::TimedOut: return GetHintMessage(HintCode::RequestTimedOut);
        default: return "";
    }
}

std::string Global::GetHttpHintMessage(const http::HttpRequest& request) {
    const http::HttpResponse* response = request.Response();
    // The response pointer can be null, and 0 then stands in for the status. It is not shown,
    // because the other overload uses the status only when there is a response.
    return GetHttpHintMessage(request.State(), response != nullptr, response ? response->StatusCode() : 0);
}

// ---- Defaults ----

void Global::RestoreDefaults() {
    // These values repeat the initializers in Global.h, so a changed default has to be changed in
    // both places. The HTTP client's global proxy and the persistent store are not touched.
    ChannelId = 2;
    MajorVersion = 1;
    MinorVersion = 0;
    ProductMode = 3;
    Platform = "android";
    KeyValueGeneral.clear();
    KeyValueLua.clear();
    KeyValueProto.clear();
    fitWidth = fitHeight = false;
    GateProxy.clear();
    UploadQuestionLink.clear();
    PackageUpdateLink.clear();
    PackageUpdateHint.clear();
    EnablePackageUpdateHint = true;
    SvnVersion = ServerStatus = MinServerVersion = MaxServerVersion = CheckServerVersion = 0;
    UseBackDoor = false;
    SpecialSwitch.clear();
    MaintainDesc.clear();
    HintMessageCN_Hans = kHintsCN_Hans;
    HintMessageCN_Hant = kHintsCN_Hant;
    HintMessageEN = kHintsEN;
    // GateHost and GatePort are reset here because ResetAddress deliberately keeps them; it
    // handles the remaining directory fields.
    GateHost.clear();
    GatePort = -1;
    ResetAddress();
}

}  // namespace brimble
