#pragma once
// ServerDirectory: where the servers are. The configured hosts and ports, each server's
// current address and how it was found, the address cache in the persistent store, the order
// in which address sources are tried, and the URLs built from all of it. Everything runs on
// the main thread; nothing is locked.
#include <cstdint>
#include <string>

#include "platform/engine/EnumNames.h"

namespace brimble {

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
inline const char* ServerTypeName(ServerType type) { return NameIn(kServerTypeNames, type, "Unknown"); }
inline const char* NetworkAddressSourceName(NetworkAddressSource source) {
    return NameIn(kNetworkAddressSourceNames, source, "Unknown");
}

struct ServerDirectory {
    static inline std::string GateHost;        // the gate's domain (from the settings file)
    static inline std::int32_t GatePort = -1;  // not positive: the default HTTP port
    static inline std::string GameHost;
    static inline std::int32_t GamePort = -1;
    static inline std::string ResourceHost;
    static inline std::string ResourcePostfix;  // path on the resource server; empty for the root
    static inline std::int32_t SvnVersion = 0;  // resource revision, appended as "?v=" to resource URLs
    static inline NetworkAddressSource GateAddressSource = NetworkAddressSource::Unknown;
    static inline NetworkAddressSource GameAddressSource = NetworkAddressSource::Unknown;
    static inline NetworkAddressSource ResourceAddressSource = NetworkAddressSource::Unknown;
    static inline std::string GateAddress;
    static inline std::string GameAddress;
    static inline std::string ResourceAddress;

    // ---- Address cache in the persistent store: "domain;address" per server type ----
    static std::string GetServerCache(ServerType serverType);
    // Stores the text and saves the store at once.
    static void SetServerCache(ServerType serverType, const std::string& value);
    static void CleanServerCache(ServerType serverType);

    // ---- Addresses ----
    // Empties the game and resource hosts and postfix and the three addresses, sets GamePort
    // to -1 and the address sources to Unknown. GateHost, GatePort and the gate's proxy stay.
    static void ResetAddress();
    // Records a server's current address and its source; other types are ignored.
    static void SetServerAddress(ServerType serverType, const std::string& address, NetworkAddressSource addressSource);

    // ---- URLs. An IPv6 address is written in brackets. ----
    static std::string GateUrlOf(const std::string& host);      // "http://host[:GatePort]/"
    static std::string GameUrlOf(const std::string& host);      // "http://host[:GamePort]/"
    static std::string GameUrl();                               // GameUrlOf(GameHost)
    static std::string ResourceUrlOf(const std::string& host);  // "http://host/[ResourcePostfix/]"

    // ---- Address sources ----
    // Whether the text is a numeric IPv4 (dotted quad) or IPv6 address.
    static bool IsIPAddress(const std::string& ipString);
    static NetworkAddressSource PeekNextAddressSource(NetworkAddressSource addressSource, const std::string& domain);
    static bool HasNextAddressSource(NetworkAddressSource addressSource);
    // Gate and resource addresses are tested before use; game addresses are not.
    static bool NeedCheckAddress(ServerType serverType);
    // The URL that tests a candidate address; empty for types that are not tested.
    static std::string GetCheckUrl(ServerType serverType, const std::string& ip);

    // The hosts, ports, revision and addresses back to their defaults.
    static void RestoreDefaults();

private:
    static constexpr const char* GATE_SERVER_KEY = "GateServer";
    static constexpr const char* GAME_SERVER_KEY = "GameServer";
    static constexpr const char* RESOURCE_SERVER_KEY = "ResourceServer";
    static std::string GetServerCacheKey(ServerType serverType);
};

}  // namespace brimble
