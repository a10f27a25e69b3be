#include "config/ServerDirectory.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "framework/AppConst.h"
#include "platform/engine/Prefs.h"

namespace brimble {

namespace {

using engine::Prefs;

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

}  // namespace

// ---- Address cache ----

std::string ServerDirectory::GetServerCacheKey(ServerType serverType) {
    switch (serverType) {
        case ServerType::Gate: return GATE_SERVER_KEY;
        case ServerType::Game: return GAME_SERVER_KEY;
        case ServerType::Resource: return RESOURCE_SERVER_KEY;
        default: return "";
    }
}

std::string ServerDirectory::GetServerCache(ServerType serverType) {
    return Prefs::GetString(GetServerCacheKey(serverType), "");
}

void ServerDirectory::SetServerCache(ServerType serverType, const std::string& value) {
    Prefs::SetString(GetServerCacheKey(serverType), value);
    Prefs::Save();
}

void ServerDirectory::CleanServerCache(ServerType serverType) { SetServerCache(serverType, ""); }

// ---- Addresses ----

void ServerDirectory::ResetAddress() {
    GameHost.clear();
    GamePort = -1;
    ResourceHost.clear();
    ResourcePostfix.clear();
    GateAddress.clear();
    GameAddress.clear();
    ResourceAddress.clear();
    GateAddressSource = GameAddressSource = ResourceAddressSource = NetworkAddressSource::Unknown;
}

void ServerDirectory::SetServerAddress(ServerType serverType, const std::string& address,
                                       NetworkAddressSource addressSource) {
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
        default: break;
    }
}

// ---- URLs ----

std::string ServerDirectory::GateUrlOf(const std::string& host) { return UrlOf(host, GatePort); }
std::string ServerDirectory::GameUrlOf(const std::string& host) { return UrlOf(host, GamePort); }
std::string ServerDirectory::GameUrl() { return GameUrlOf(GameHost); }

std::string ServerDirectory::ResourceUrlOf(const std::string& host) {
    std::string url = "http://" + UrlHost(host);
    if (!ResourcePostfix.empty()) url += "/" + ResourcePostfix;
    return url + "/";
}

// ---- Address sources ----

bool ServerDirectory::IsIPAddress(const std::string& ipString) {
    if (ipString.empty()) return false;
    in_addr a4{};
    return inet_pton(AF_INET, ipString.c_str(), &a4) == 1 || IsIPv6(ipString);
}

NetworkAddressSource ServerDirectory::PeekNextAddressSource(NetworkAddressSource addressSource, const std::string& domain) {
    switch (addressSource) {
        case NetworkAddressSource::Unknown:
            return IsIPAddress(domain) ? NetworkAddressSource::DomainIP : NetworkAddressSource::Cache;
        case NetworkAddressSource::Cache: return NetworkAddressSource::DPlus;
        case NetworkAddressSource::DPlus: return NetworkAddressSource::Dns;
        case NetworkAddressSource::Dns: return NetworkAddressSource::DomainProxy;
        default: return NetworkAddressSource::Unknown;
    }
}

bool ServerDirectory::HasNextAddressSource(NetworkAddressSource addressSource) {
    switch (addressSource) {
        case NetworkAddressSource::None:
        case NetworkAddressSource::DomainIP:
        case NetworkAddressSource::DomainProxy: return false;
        default: return true;  // Unknown, Cache, DPlus, Dns and any value outside the enumeration
    }
}

bool ServerDirectory::NeedCheckAddress(ServerType serverType) {
    return serverType == ServerType::Gate || serverType == ServerType::Resource;
}

std::string ServerDirectory::GetCheckUrl(ServerType serverType, const std::string& ip) {
    switch (serverType) {
        case ServerType::Resource:
            return ResourceUrlOf(ip) + AppConst::LAUNCH_FILE_NAME + "?v=" + std::to_string(SvnVersion);
        case ServerType::Gate: return GateUrlOf(ip) + "Vendrel/ServerInfo";
        default: return "";
    }
}

void ServerDirectory::RestoreDefaults() {
    SvnVersion = 0;
    GateHost.clear();
    GatePort = -1;
    ResetAddress();
}

}  // namespace brimble
