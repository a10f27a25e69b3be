#include "net/NetworkFetcher.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "codec/DataDecode.h"
#include "config/SettingsRegistry.h"
#include "framework/LaunchFault.h"
#include "net/HttpManager.h"
#include "platform/device/DnsLookup.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/RequestOutcome.h"

namespace brimble {

using engine::Log;
using engine::Routine;
using http::HttpRequest;
using http::RequestState;

namespace {

// An HTTP DNS answer names a handful of addresses; anything much longer is not one, and
// would only flood the log.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// Built at its first use, and empty until SetDnsLookup assigns through the reference. Empty means
// that the device's own lookup is used.
NetworkFetcher::DnsLookup& DnsLookupOverride() {
    static NetworkFetcher::DnsLookup lookup;
    return lookup;
}

// Pieces of `text` between the separators, empty ones included ("a;" gives "a" and "").
std::vector<std::string> Split(const std::string& text, char separator) {
    // There is one piece more than there are separators, so an empty text gives a single empty
    // piece and never an empty list.
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return pieces;
        from = at + 1;
    }
}

bool IsIPv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool IsIPv6(const std::string& text) {
    in6_addr a{};
    return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

bool IsPort(const std::string& text) {
    // The length limit and the digit check keep std::stoi from throwing: at most 99999 reaches it.
    // The range check then refuses 0 and, for instance, 65536.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// An address as a candidate may give it: an IPv4 or IPv6 address, "a.b.c.d:port" or
// "[v6]:port". Anything else (names, paths, user parts, stray white space) would make the
// test request go somewhere other than the address, so it is not a candidate.
bool IsAddressCandidate(const std::string& text) {
    if (IsIPv4(text) || IsIPv6(text)) return true;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:80" the bracket closes at 4, so "::1" is tested as the address, position 5
        // must be a colon and "80" must be a port. For "[::1]" the text ends right after the
        // bracket, which is accepted before position 5 would be read.
        const std::size_t close = text.find(']');
        if (close == std::string::npos || !IsIPv6(text.substr(1, close - 1))) return false;
        return close + 1 == text.size() || (text[close + 1] == ':' && IsPort(text.substr(close + 2)));
    }
    // A bare IPv6 address was accepted above, so a colon here can only set off a port:
    // "a.b.c.d:80" is cut at 7 into the address and "80".
    const std::size_t colon = text.rfind(':');
    return colon != std::string::npos && IsIPv4(text.substr(0, colon)) && IsPort(text.substr(colon + 1));
}

// A routine ended early (a new resolution, the resolver destroyed) aborts its request.
using http::AbortUnlessDone;
using http::Succeeded;

}  // namespace

// ---- Settings ----

void NetworkFetcher::RegisterSettings() {
    const std::string section = "NetworkFetcher";
    const auto address = SettingsRegistry::IPv4WithOptionalPort();
    SettingsRegistry::Add(section, "DPlusAddress", &DPlusAddress, [address](const std::string& value) {
        if (!value.empty()) address(value);  // empty: no HTTP DNS service
    });
    SettingsRegistry::Add(section, "DPlusId", &DPlusId, [](const std::string& value) {
        const bool digits =
            !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) throw std::invalid_argument("should be a decimal number, found \"" + value + "\"");
    });
    SettingsRegistry::Add(section, "DPlusKey", &DPlusKey, SettingsRegistry::ByteLength({8}));
    SettingsRegistry::Add(section, "DPlusEncryptEnabled", &DPlusEncryptEnabled);
    SettingsRegistry::Add(section, "DPlusRequestLimit", &DPlusRequestLimit, SettingsRegistry::Range(1, 100));
    SettingsRegistry::Add(section, "MaxCandidates", &MaxCandidates, SettingsRegistry::Range(1, 100));
}

// Passing an empty function brings the device's lookup back, because the choice is made anew at
// each use.
void NetworkFetcher::SetDnsLookup(DnsLookup lookup) { DnsLookupOverride() = std::move(lookup); }

// ---- Lifecycle ----

NetworkFetcher::~NetworkFetcher() {
    // Another resolver may have taken Instance over since; only the object it still points to may
    // clear it. OnDestroy does the same, and whichever runs second changes nothing.
    if (Instance == this) Instance = nullptr;
}

void NetworkFetcher::Awake() {
    Instance = this;
    ServerDirectory::ResetAddress();
}

void NetworkFetcher::OnDestroy() {
    if (Instance == this) Instance = nullptr;
}

// ---- The chain ----

void NetworkFetcher::FetchNextNetworkAddress(ServerType serverType, const std::string& domain,
                                             NetworkAddressSource curSource, FinishCallback finishCallback) {
    // One resolution at a time: whatever is still running belongs to an earlier call, and
    // must not report into this one.
    StopAllCoroutines();
    _serverType = serverType;
    _serverDomain = domain;
    _finishCallback = std::move(finishCallback);

    if (_serverDomain.empty() || !engine::Device::NetworkReachable()) {
        OnFetchResult("", NetworkAddressSource::None, false);
        return;
    }
    switch (ServerDirectory::PeekNextAddressSource(curSource, _serverDomain)) {
        case NetworkAddressSource::DomainIP:
            CleanCache();
            FetchAddressByDomainIP();
            break;
        case NetworkAddressSource::Cache: FetchAddressByCache(); break;
        case NetworkAddressSource::DPlus:
            CleanCache();
            _dplusRequestCount = 0;
            FetchAddressByDPlus();
            break;
        case NetworkAddressSource::Dns:
            CleanCache();
            FetchAddressByDns();
            break;
        case NetworkAddressSource::DomainProxy:
            CleanCache();
            FetchAddressByDomainProxy();
            break;
        default: break;  // no next source: the caller should have asked HasNextAddressSource
    }
}

void NetworkFetcher::FetchAddressByCache() {
    const std::string cache = ServerDirectory::GetServerCache(_serverType);
    if (!cache.empty()) {
        const std::vector<std::string> pieces = Split(cache, ';');
        if (pieces.size() == 2 && pieces[0] == _serverDomain && !pieces[1].empty()) {
            OnFetchResult(pieces[1], NetworkAddressSource::Cache, false);
            return;
        }
        CleanCache();
    }
    FetchAddressByDPlus();  // the request count carries on from earlier passes here
}

void NetworkFetcher::FetchAddressByDPlus() {
    if (DPlusAddress.empty()) {
        Log::Info("d+ skipped: no HTTP DNS address is set (NetworkFetcher.DPlusAddress)");
        LaunchFault::NoteAttempt("d+ skipped: no HTTP DNS address is set (NetworkFetcher.DPlusAddress)");
        FetchAddressByDns();
        return;
    }
    StartStep(&NetworkFetcher::StartFetchAddressByDPlus, "d+");
}

void NetworkFetcher::FetchAddressByDns() { StartStep(&NetworkFetcher::StartFetchAddressByDns, "dns"); }

// Differs from FetchAddressByDomainProxy only in the source it reports; both give the domain
// unchanged, at once and without a test.
void NetworkFetcher::FetchAddressByDomainIP() { OnFetchResult(_serverDomain, NetworkAddressSource::DomainIP, false); }

void NetworkFetcher::FetchAddressByDomainProxy() { OnFetchResult(_serverDomain, NetworkAddressSource::DomainProxy, false); }

void NetworkFetcher::CleanCache() { ServerDirectory::CleanServerCache(_serverType); }

// Both ways a start can fail, an exception and a refusal by StartCoroutine, end in an empty
// result, so the caller is not left waiting for a callback.
void NetworkFetcher::StartStep(Routine (NetworkFetcher::*step)(), const char* what) {
    std::string error;
    try {
        if (StartCoroutine((this->*step)())) return;
        error = "the resolver's object is inactive or destroyed";
    } catch (const std::exception& e) {
        error = DescribeError(e);
    }
    Log::Error(std::string(what) + " step could not be started: " + error);
    OnFetchResult("", NetworkAddressSource::None, false);
}

void NetworkFetcher::OnFetchResult(const std::string& address, NetworkAddressSource addressSource, bool cache) {
    // Copies: the callback may start a new resolution, which overwrites the fields (and
    // `address` may be one of them).
    const std::string result = address;
    if (cache) ServerDirectory::SetServerCache(_serverType, _serverDomain + ";" + result);
    ServerDirectory::SetServerAddress(_serverType, result, addressSource);
    FinishCallback callback = std::move(_finishCallback);
    _finishCallback = nullptr;  // at most one result per call
    if (callback) callback(result);
}

// ---- HTTP DNS step ----

std::string NetworkFetcher::GetHttpUrlForDPlus() const {
    // For a domain x the plain query ends in "/d?dn=x"; the encrypted one carries the cipher text
    // in its place, followed by "&id=" and DPlusId. EncryptDNS may throw, which the calling
    // routine catches.
    std::string url = "http://" + DPlusAddress + "/d?dn=";
    if (DPlusEncryptEnabled) {
        url += DataDecode::EncryptDNS(_serverDomain, DPlusKey) + "&id=" + DPlusId;
    } else {
        url += _serverDomain;
    }
    return url;
}

std::string NetworkFetcher::ParseDPlusResult(const std::string& text) const {
    return DPlusEncryptEnabled ? DataDecode::DecryptDNS(text, DPlusKey) : text;
}

Routine NetworkFetcher::StartFetchAddressByDPlus() {
    // Everything up to the sending of the request counts as starting the step: an error
    // there (a key the cipher refuses) ends the resolution.
    std::shared_ptr<HttpRequest> request;
    std::string error;
    try {
        request = HttpRequest::Create(http::HttpMethod::Get, GetHttpUrlForDPlus());
        request->SetTimeout(std::chrono::seconds(HttpManager::FetchAddressTimeout));
        request->Send();
    } catch (const std::exception& e) {
        error = DescribeError(e);
    }
    if (!error.empty()) {
        Log::Error("d+ step could not be started: " + error);
        OnFetchResult("", NetworkAddressSource::None, false);
        co_return;
    }
    AbortUnlessDone guard{request};
    engine::WaitUntil done{[request] { return request->IsDone(); }};  // named: see TestCandidates
    co_await done;

    if (!Succeeded(*request)) {
        Log::Info("d+ failed, state: " + http::OutcomeText(*request));
        LaunchFault::NoteAttempt("d+ " + http::AttemptText(*request));
        ++_dplusRequestCount;
        if (_dplusRequestCount < DPlusRequestLimit) {
            FetchAddressByDPlus();  // a new request in a new routine; this one ends
        } else {
            FetchAddressByDns();
        }
        co_return;
    }

    const std::string count = std::to_string(_dplusRequestCount + 1);
    const std::string& body = request->Response()->DataAsText();
    std::string text;
    if (body.empty()) {
        error = "no address for " + _serverDomain + " (an empty answer)";
    } else if (body.size() > kMaxAnswerBytes) {
        error = "the answer is " + std::to_string(body.size()) + " bytes long";
    } else {
        try {
            text = ParseDPlusResult(body);
        } catch (const std::exception& e) {
            error = "the answer cannot be deciphered: " + DescribeError(e);
        }
    }
    if (!error.empty()) {
        Log::Info("d+ count:" + count + "; " + error);
        LaunchFault::NoteAttempt("d+ " + error);
        FetchAddressByDns();
        co_return;
    }
    Log::Info("d+ count:" + count + "; result: " + text);

    std::string accepted;
    Routine trial = TestCandidates(Split(text, ';'), "d+", true, &accepted);
    co_await std::move(trial);
    if (!accepted.empty()) {
        OnFetchResult(accepted, NetworkAddressSource::DPlus, true);
    } else {
        FetchAddressByDns();
    }
}

// ---- Device resolver step ----

std::vector<std::string> NetworkFetcher::GetIPAddressListByDns() const {
    const DnsLookup& lookup = DnsLookupOverride();
    return lookup ? lookup(_serverDomain) : device::LookUpAddresses(_serverDomain);
}

Routine NetworkFetcher::StartFetchAddressByDns() {
    std::vector<std::string> addresses;
    try {
        addresses = GetIPAddressListByDns();
    } catch (const std::exception& e) {
        Log::Info("get ip address by local dns, exception: " + DescribeError(e));
        addresses.clear();
    }
    // No addresses, whether from an error or an empty list, is not a failure of the whole
    // resolution: the domain itself is reported, uncached. It cannot be empty, since
    // FetchNextNetworkAddress has refused that.
    if (addresses.empty()) {
        OnFetchResult(_serverDomain, NetworkAddressSource::DomainProxy, false);
        co_return;
    }
    std::string accepted;
    Routine trial = TestCandidates(std::move(addresses), "dns", false, &accepted);
    co_await std::move(trial);
    if (!accepted.empty()) {
        OnFetchResult(accepted, NetworkAddressSource::Dns, true);
    } else {
        OnFetchResult(_serverDomain, NetworkAddressSource::DomainProxy, false);
    }
}

// ---- Candidate trial ----

std::vector<std::string> NetworkFetcher::DistinctCandidates(std::vector<std::string> candidates, const char* logPrefix) {
    // A repeated address would only be tested again, and an answer may repeat one thousands
    // of times: each is kept once, in the order of its first place, up to MaxCandidates.
    // Empty pieces are no addresses and take no place under the cap.
    std::vector<std::string> kept;
    std::size_t repeated = 0, beyond = 0;
    for (std::string& candidate : candidates) {
        if (candidate.empty()) continue;  // between two separators, or after the last: no candidate
        if (std::find(kept.begin(), kept.end(), candidate) != kept.end()) {
            ++repeated;
        } else if (kept.size() >= static_cast<std::size_t>(std::max(MaxCandidates, 1))) {
            ++beyond;
        } else {
            kept.push_back(std::move(candidate));
        }
    }
    if (kept.empty()) Log::Info(std::string(logPrefix) + " answer lists no address");
    if (repeated || beyond) {
        Log::Info(std::string(logPrefix) + " candidates dropped: " + std::to_string(repeated) + " repeated, " +
                  std::to_string(beyond) + " beyond the first " + std::to_string(kept.size()));
    }
    return kept;
}

Routine NetworkFetcher::TestCandidates(std::vector<std::string> candidates, const char* logPrefix, bool logSuccess,
                                       std::string* accepted) {
    const std::string prefix = std::string(logPrefix) + " test url: ";
    candidates = DistinctCandidates(std::move(candidates), logPrefix);
    for (const std::string& candidate : candidates) {
        if (!IsAddressCandidate(candidate)) {
            Log::Info(std::string(logPrefix) + " candidate is not an address: \"" + candidate + "\"");
            continue;
        }
        if (!ServerDirectory::NeedCheckAddress(_serverType)) {
            *accepted = candidate;  // not tested: the first address wins
            co_return;
        }
        const std::string url = ServerDirectory::GetCheckUrl(_serverType, candidate);
        if (!http::HttpClient::IsValidUri(url)) {
            Log::Info(prefix + url + "; test failed: not a valid url");
            continue;
        }
        auto request = HttpRequest::Create(http::HttpMethod::Get, url);
        request->SetTimeout(std::chrono::seconds(HttpManager::TestAddressTimeout));
        request->AddHeader("Host", _serverDomain);
        request->Send();
        AbortUnlessDone guard{request};
        engine::WaitUntil done{[request] { return request->IsDone(); }};  // named: see TestCandidates
        co_await done;

        if (Succeeded(*request)) {
            if (logSuccess) Log::Info(prefix + url + "; test successed");
            *accepted = candidate;
            co_return;
        }
        Log::Info(prefix + url + "; test failed with state: " + http::OutcomeText(*request));
        LaunchFault::NoteAttempt(std::string(logPrefix) + " address test " + http::AttemptText(*request));
    }
}

}  // namespace brimble
