#pragma once
// NetworkFetcher: turns a server's domain into an address to connect to.
//
// It walks a fixed chain of sources (ServerDirectory::PeekNextAddressSource): the domain itself when
// it is an IP address, the address cached in the persistent store, an HTTP DNS query, the
// device's resolver, and finally the domain used by name. One call of
// FetchNextNetworkAddress delivers one address; a caller whose address failed in use calls
// again with the source that address came from and gets the next candidate.
//
// What it promises:
// - Each call's callback runs at most once, on the main thread, with the address or with
//   the empty text when resolution failed. It may run before FetchNextNetworkAddress
//   returns (domain IP, cache, domain by name, no network, and a device lookup that needs
//   no request). A call whose curSource has no next source gets no callback at all.
// - Before the callback, the address and its source are recorded in Global
//   (SetServerAddress), the failed result (empty, None) included.
// - Addresses from the HTTP DNS answer and the device resolver are tested one at a time,
//   in order, with a GET carrying "Host: <domain>" (gate and resource servers); the first
//   that passes is delivered and cached as "domain;address". Game addresses are not tested.
//   A repeated address is tested once, and a step tests at most MaxCandidates addresses.
// - Only one resolution runs at a time: a new call ends the one in progress (its requests
//   are aborted and its callback is never called).
// - Every path ends in a delivered address or the empty text: request failures, answers
//   that are empty, cannot be deciphered or hold no usable address move on in the chain.
//
// One instance lives in the launch scene (Instance). Its routines end with it. The device
// lookup is synchronous and blocks the main thread while the system resolver works.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/ServerDirectory.h"
#include "platform/engine/Component.h"
#include "platform/engine/Routine.h"

namespace brimble {

class NetworkFetcher : public engine::Component {
public:
    using FinishCallback = std::function<void(const std::string& address)>;
    // The device resolver: every address of a domain as text (dotted decimal for IPv4),
    // in the resolver's order. Throws std::runtime_error when the lookup fails.
    using DnsLookup = std::function<std::vector<std::string>(const std::string& domain)>;

    // The live resolver: set when the component awakes, cleared when it is destroyed.
    static inline NetworkFetcher* Instance = nullptr;

    // ---- Settings (the settings file's "NetworkFetcher" section; no values in code) ----
    // The HTTP DNS service: "a.b.c.d" or "a.b.c.d:port". Empty: no HTTP DNS query is made
    // and the chain goes on with the device resolver.
    static inline std::string DPlusAddress;
    // The account id at the HTTP DNS service (decimal digits), sent with enciphered queries.
    static inline std::string DPlusId;
    // The account's key: 8 ASCII characters, the DES key of the query and the answer.
    static inline std::string DPlusKey;
    // Whether the domain in the query and the answer are enciphered.
    static inline bool DPlusEncryptEnabled = true;
    // Failed HTTP DNS requests one pass allows before the device resolver is asked.
    static inline std::int32_t DPlusRequestLimit = 1;
    // The most addresses one step tests (repeats dropped first); the rest of an answer is
    // left, and the chain goes on as when every candidate has failed.
    static inline std::int32_t MaxCandidates = 8;

    // Registers the settings above with the settings file registry.
    static void RegisterSettings();
    // Replaces the device resolver (tests keep off the network with it); an empty function
    // goes back to the system's resolver (getaddrinfo).
    static void SetDnsLookup(DnsLookup lookup);

    NetworkFetcher() = default;
    ~NetworkFetcher() override;

    // Resolves `domain` for `serverType`, continuing the chain after `curSource` (Unknown
    // starts afresh). The result arrives through `finishCallback`; see the promises above.
    void FetchNextNetworkAddress(ServerType serverType, const std::string& domain, NetworkAddressSource curSource,
                                 FinishCallback finishCallback);

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void FetchAddressByCache();
    void FetchAddressByDPlus();
    engine::Routine StartFetchAddressByDPlus();
    void FetchAddressByDns();
    engine::Routine StartFetchAddressByDns();
    void FetchAddressByDomainIP();
    void FetchAddressByDomainProxy();
    void CleanCache();
    void OnFetchResult(const std::string& address, NetworkAddressSource addressSource, bool cache);
    // Starts a step's routine; an error on the way is a failed resolution.
    void StartStep(engine::Routine (NetworkFetcher::*step)(), const char* what);

    std::string GetHttpUrlForDPlus() const;
    std::string ParseDPlusResult(const std::string& text) const;
    std::vector<std::string> GetIPAddressListByDns() const;
    // The candidates a step tests: empty pieces and repeats dropped, at most MaxCandidates
    // (logged).
    static std::vector<std::string> DistinctCandidates(std::vector<std::string> candidates, const char* logPrefix);
    // Tests the candidates one after another; sets `accepted` to the first that passes
    // (empty when none does). `logSuccess` adds the success line (HTTP DNS step only).
    engine::Routine TestCandidates(std::vector<std::string> candidates, const char* logPrefix, bool logSuccess,
                                   std::string* accepted);

    ServerType _serverType = ServerType::Unknown;
    std::string _serverDomain;
    FinishCallback _finishCallback;
    std::int32_t _dplusRequestCount = 0;
};

}  // namespace brimble
