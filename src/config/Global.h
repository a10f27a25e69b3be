#pragma once
// Global: the host's static configuration.
//
// One process-wide set of settings with compiled-in defaults, which the settings file, the
// gate answer (ApplyGateInfo) and the scripts overwrite, together with the version
// arithmetic, the server directory (hosts, ports, resolved addresses, the address cache in
// the persistent store, the order of address sources, URL builders) and the hint texts in
// three languages. It has no instances. Everything runs on the main thread; nothing is
// locked. Secrets (cipher keys, gate domain) have no value in code: the settings file
// supplies them.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/EnumNames.h"
#include "platform/http/HttpTypes.h"

namespace brimble::http {
class HttpRequest;
}

namespace brimble {

struct GateInfo;

// The kinds of server the host talks to.
enum class ServerType : std::int32_t {
    Unknown = -1,
    Gate = 0,
    Game = 1,
    Resource = 2,
};

// How a server's current address was found, in the order the sources are tried.
enum class NetworkAddressSource : std::int32_t {
    Unknown = -2,     // nothing tried yet; passed to start a fresh resolution
    None = -1,        // resolution failed; the address is empty
    DomainIP = 0,     // the configured host is itself an IP address
    Cache = 1,        // cached on the device by an earlier resolution
    DPlus = 2,        // from the HTTP DNS query
    Dns = 3,          // from the device's own resolver
    DomainProxy = 4,  // the configured host name itself, used by name
};

// Index into the three hint tables.
enum class HintCode : std::int32_t {
    None = 0,
    NoNetwork = 1,
    Gate = 2,
    ResourceServer = 3,
    GameServer = 4,
    RequestError = 5,
    RequestAborted = 6,
    RequestConnectionTimeOut = 7,
    RequestTimedOut = 8,
    RequestStatusCode = 9,
    DownloadLaunchFile = 10,
    DownloadGameFile = 11,
    UpdateLaunchFile = 12,
    UpdateGameFile = 13,
    Retry = 14,
    Upload = 15,
    OutOfDiskSpace = 16,
    GameInitializing = 17,
};

constexpr int HintCodeCount = 18;

// The names the scripts and log lines use.
inline constexpr EnumName<ServerType> kServerTypeNames[] = {
    {"Unknown", ServerType::Unknown},
    {"Gate", ServerType::Gate},
    {"Game", ServerType::Game},
    {"Resource", ServerType::Resource},
};
inline constexpr EnumName<NetworkAddressSource> kNetworkAddressSourceNames[] = {
    {"Unknown", NetworkAddressSource::Unknown},
    {"None", NetworkAddressSource::None},
    {"DomainIP", NetworkAddressSource::DomainIP},
    {"Cache", NetworkAddressSource::Cache},
    {"DPlus", NetworkAddressSource::DPlus},
    {"Dns", NetworkAddressSource::Dns},
    {"DomainProxy", NetworkAddressSource::DomainProxy},
};
inline constexpr EnumName<HintCode> kHintCodeNames[] = {
    {"None", HintCode::None},
    {"NoNetwork", HintCode::NoNetwork},
    {"Gate", HintCode::Gate},
    {"ResourceServer", HintCode::ResourceServer},
    {"GameServer", HintCode::GameServer},
    {"RequestError", HintCode::RequestError},
    {"RequestAborted", HintCode::RequestAborted},
    {"RequestConnectionTimeOut", HintCode::RequestConnectionTimeOut},
    {"RequestTimedOut", HintCode::RequestTimedOut},
    {"RequestStatusCode", HintCode::RequestStatusCode},
    {"DownloadLaunchFile", HintCode::DownloadLaunchFile},
    {"DownloadGameFile", HintCode::DownloadGameFile},
    {"UpdateLaunchFile", HintCode::UpdateLaunchFile},
    {"UpdateGameFile", HintCode::UpdateGameFile},
    {"Retry", HintCode::Retry},
    {"Upload", HintCode::Upload},
    {"OutOfDiskSpace", HintCode::OutOfDiskSpace},
    {"GameInitializing", HintCode::GameInitializing},
};
inline const char* ServerTypeName(ServerType type) { return NameIn(kServerTypeNames, type, "Unknown"); }
inline const char* NetworkAddressSourceName(NetworkAddressSource source) {
    return NameIn(kNetworkAddressSourceNames, source, "Unknown");
}
inline const char* HintCodeName(HintCode code) { return NameIn(kHintCodeNames, code, "Unknown"); }

// A text that should hold a decimal number (a version piece) does not.
class FormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Global {
public:
    Global() = delete;

    // ---- Client and build ----
    static inline std::int32_t ChannelId = 2;
    static inline std::int32_t MajorVersion = 1;
    static inline std::int32_t MinorVersion = 0;
    static inline std::int32_t ProductMode = 3;  // for the scripts
    // The platform name this client matches against the gate's server list.
    static inline std::string Platform = "android";

    // ---- Cipher keys (16, 24 or 32 bytes; from the settings file) ----
    static inline std::string KeyValueGeneral;  // the scripts' general key
    static inline std::string KeyValueLua;      // key of stored script texts
    static inline std::string KeyValueProto;    // key of protocol payloads and of the gate query

    // ---- Language codes ----
    static constexpr std::int32_t LANGUAGE_CN_HANS = 1;
    static constexpr std::int32_t LANGUAGE_EN = 2;
    static constexpr std::int32_t LANGUAGE_CN_HANT = 3;

    // ---- Screen-fit flags for the scripts (the host does not read them) ----
    static inline bool fitWidth = false;
    static inline bool fitHeight = false;

    // ---- Links and announcements ----
    static inline std::string GateProxy;           // proxy of the gate query
    static inline std::string UploadQuestionLink;  // not empty: error dialogs offer the report button
    static inline std::string PackageUpdateLink;
    static inline std::string PackageUpdateHint;
    static inline bool EnablePackageUpdateHint = true;

    // ---- What the gate announced ----
    static inline std::int32_t SvnVersion = 0;  // resource revision, appended as "?v=" to resource URLs
    static inline std::int32_t ServerStatus = 0;
    static inline std::int32_t MinServerVersion = 0;    // big versions
    static inline std::int32_t MaxServerVersion = 0;
    static inline std::int32_t CheckServerVersion = 0;
    static inline bool UseBackDoor = false;  // this device is on the gate's white list
    static inline std::string SpecialSwitch;
    static inline std::string MaintainDesc;

    // ---- Hint texts by HintCode, one table per language (18 entries each) ----
    static std::vector<std::string> HintMessageCN_Hans;
    static std::vector<std::string> HintMessageCN_Hant;
    static std::vector<std::string> HintMessageEN;

    // ---- Server directory ----
    static inline std::string GateHost;   // the gate's domain (from the settings file)
    static inline std::int32_t GatePort = -1;  // not positive: the default HTTP port
    static inline std::string GameHost;
    static inline std::int32_t GamePort = -1;
    static inline std::string ResourceHost;
    static inline std::string ResourcePostfix;  // path on the resource server; empty for the root
    static inline NetworkAddressSource GateAddressSource = NetworkAddressSource::Unknown;
    static inline NetworkAddressSource GameAddressSource = NetworkAddressSource::Unknown;
    static inline NetworkAddressSource ResourceAddressSource = NetworkAddressSource::Unknown;
    static inline std::string GateAddress;
    static inline std::string GameAddress;
    static inline std::string ResourceAddress;

    // ---- Version arithmetic. A big version is major * 10000 + minor, in 32 bits (a minor of
    // 10000 or more spills into the major part; results beyond 32 bits wrap around). ----
    static std::int32_t CurrentBigVersion();
    static std::int32_t GetBigVersion(std::int32_t major, std::int32_t minor);
    // The big version of "major.minor"; 0 unless the text has exactly two pieces separated
    // by "." (empty pieces count). Throws FormatError when a piece is not a decimal number.
    static std::int32_t GetBigVersion(std::string_view versionString);
    static bool IsGreaterEqualThanVersion(std::int32_t major, std::int32_t minor);
    static bool IsGreaterThanVersion(std::int32_t major, std::int32_t minor);
    static bool IsLessEqualThanVersion(std::int32_t major, std::int32_t minor);
    static bool IsLessThanVersion(std::int32_t major, std::int32_t minor);
    // Whether the client runs as the version under review: always false.
    static bool IsCheckVersion();

    // ---- Device and platform ----
    static std::string deviceIdentifier();
    static std::string httpPrefix();       // "http://"
    static std::string currentPlatform();  // Platform, matched against gate entries
    // Opens an http or https URL in the device's web browser (logged where there is none).
    static void OpenURL(const std::string& url);

    // ---- Address cache in the persistent store: "domain;address" per server type ----
    static std::string GetServerCache(ServerType serverType);
    // Stores the text and saves the store at once.
    static void SetServerCache(ServerType serverType, const std::string& value);
    static void CleanServerCache(ServerType serverType);

    // ---- Addresses ----
    // Empties the game and resource hosts and postfix and the three addresses, sets GamePort
    // to -1 and the address sources to Unknown. GateHost, GatePort and GateProxy stay.
    static void ResetAddress();
    // Records a server's current address and its source; other types are ignored.
    static void SetServerAddress(ServerType serverType, const std::string& address, NetworkAddressSource addressSource);

    // ---- URLs. An IPv6 address is written in brackets. ----
    static std::string GateUrlOf(const std::string& host);  // "http://host[:GatePort]/"
    static std::string GameUrlOf(const std::string& host);  // "http://host[:GamePort]/"
    static std::string GameUrl();                           // GameUrlOf(GameHost)
    static std::string ResourceUrlOf(const std::string& host);  // "http://host/[ResourcePostfix/]"

    // ---- Proxy: empty clears the HTTP client's global proxy; an address without a scheme or
    // with "http://" sets it; any other scheme is refused (logged) and the proxy stays ----
    static void SetGameProxy(const std::string& uri);

    // ---- Address sources ----
    // Whether the text is a numeric IPv4 (dotted quad) or IPv6 address.
    static bool IsIPAddress(const std::string& ipString);
    static NetworkAddressSource PeekNextAddressSource(NetworkAddressSource addressSource, const std::string& domain);
    static bool HasNextAddressSource(NetworkAddressSource addressSource);
    // Gate and resource addresses are tested before use; game addresses are not.
    static bool NeedCheckAddress(ServerType serverType);
    // The URL that tests a candidate address; empty for types that are not tested.
    static std::string GetCheckUrl(ServerType serverType, const std::string& ip);

    // ---- Gate answer ----
    // Applies the answer to the settings (see GateInfo.h): the first package-update entry for
    // ChannelId, then the first server-list entry for currentPlatform(). True when such an
    // entry was found. Throws GateAnswerError when that entry is malformed; the settings of
    // the steps before the failing one have been set then.
    static bool ApplyGateInfo(const GateInfo& info);

    // ---- Language and hint texts ----
    // The language code stored under "Language", or -1 when there is none.
    static std::int32_t GetLanguage();
    // Stores any code under "Language" and saves the store at once.
    static void SetLanguage(std::int32_t languageCode);
    // The stored code when it is 1, 2 or 3; otherwise from the system language: Chinese and
    // simplified Chinese 1, traditional Chinese 3, anything else 2 (English).
    static std::int32_t GetValidLangauge();
    // The text for a code in the language in effect. Throws std::out_of_range for a code the
    // table has no entry for (outside 0 to 17 with the built-in tables).
    static std::string GetHintMessage(HintCode code);
    // The text for the outcome of an HTTP request: for a finished request whose response is
    // not a success, the status-code text, ": " and the status; the matching text for error,
    // aborted and the two time-outs; otherwise the empty text.
    static std::string GetHttpHintMessage(http::RequestState state, bool hasResponse, int statusCode);
    static std::string GetHttpHintMessage(const http::HttpRequest& request);

    // Restores every setting to its compiled-in default (secrets become empty again).
    static void RestoreDefaults();

private:
    static constexpr const char* LANGUAGE_KEY = "Language";
    static constexpr const char* GATE_SERVER_KEY = "GateServer";
    static constexpr const char* GAME_SERVER_KEY = "GameServer";
    static constexpr const char* RESOURCE_SERVER_KEY = "ResourceServer";
    static std::string GetServerCacheKey(ServerType serverType);
};

}  // namespace brimble
