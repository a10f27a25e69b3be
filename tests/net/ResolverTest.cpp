// The address resolver against real servers on loopback: an HTTP DNS service that answers
// the way the real one does (enciphered with the account key), test targets that record
// the "Host" they were asked for, addresses that refuse connections or never accept them.
// Frames are stepped by hand; the device resolver is a stand-in except where "localhost"
// is looked up for real, so that no query leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttplibServer.h"
#include "LocalServers.h"
#include "StepUntil.h"
#include "codec/DataDecode.h"
#include "config/ConfigDefaults.h"
#include "config/ServerDirectory.h"
#include "config/SettingsFile.h"
#include "config/SettingsRegistry.h"
#include "framework/AppConst.h"
#include "net/HttpManager.h"
#include "net/NetworkFetcher.h"
#include "platform/engine/Device.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"

namespace brimble {
namespace {

// The HTTP DNS and address test time-outs, in whole seconds.
void SetTimeouts(int fetchAddress, int testAddress) {
    // Both values are static members of HttpManager, shared by the tests of the process, so a test
    // that changes them relies on SetUp and TearDown to set them again.
    HttpManager::FetchAddressTimeout = fetchAddress;
    HttpManager::TestAddressTimeout = testAddress;
}

using engine::Engine;
using engine::Prefs;
using Source = NetworkAddressSource;
using namespace std::chrono_literals;

// The fixture makes this the gate host, and the tests build cache entries from it in the form
// "gate.test;address". The ".test" ending is reserved for testing, so no real host has this name.
constexpr const char* kDomain = "gate.test";
constexpr const char* kKey = "t3stK3y!";  // a test account's key, not a real one
constexpr const char* kId = "42";

std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// The HTTP DNS service: GET /d?dn=<hex>&id=<id> answered with the enciphered address list.
class DnsService {
public:
    // Answer sends the list, enciphered or plain; Raw sends a body unchanged, so a test can give
    // text that does not decipher; Hang holds the request open until the client gives up.
    enum class Mode { Answer, Status500, Raw, Hang };

    DnsService() {
        _http.Server().Get("/d", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(_mutex);
            ++_hits;
            _queries.push_back(req.params);
            switch (_mode) {
                case Mode::Answer:
                    res.set_content(_encipher ? DataDecode::EncryptDNS(_answer, kKey) : _answer, "text/plain");
                    break;
                case Mode::Status500:
                    res.status = 500;
                    res.set_content("busy", "text/plain");
                    break;
                case Mode::Raw: res.set_content(_answer, "text/plain"); break;
                case Mode::Hang: {
                    _mutex.unlock();
                    _release.Wait(3s);
                    _mutex.lock();
                    res.set_content("late", "text/plain");
                    break;
                }
            }
        });
        _http.Start();
    }
    ~DnsService() { _release.Release(); }

    // The list the service gives (enciphered unless `encipher` is false).
    void Answer(std::string list, bool encipher = true) { Set(Mode::Answer, std::move(list), encipher); }
    // A body sent exactly as given.
    void Raw(std::string body) { Set(Mode::Raw, std::move(body), false); }
    void Fail() { Set(Mode::Status500, "", false); }
    void Hang() { Set(Mode::Hang, "", false); }

    std::string Address() const { return Loopback(_http.Port()); }
    int Hits() {
        std::lock_guard lock(_mutex);
        return _hits;
    }
    httplib::Params LastQuery() {
        std::lock_guard lock(_mutex);
        // The query is copied under the lock, so the caller can examine it while further requests
        // arrive. Before the first request the result is an empty set of parameters.
        return _queries.empty() ? httplib::Params{} : _queries.back();
    }

private:
    // Mode, body and cipher flag change under one lock, so a request never meets the new mode
    // together with the old answer. A request already waiting in Hang has made its choice and
    // still answers "late".
    void Set(Mode mode, std::string answer, bool encipher) {
        std::lock_guard lock(_mutex);
        _mode = mode;
        _answer = std::move(answer);
        _encipher = encipher;
    }

    std::mutex _mutex;
    Mode _mode = Mode::Answer;
    std::string _answer;
    bool _encipher = true;
    int _hits = 0;
    std::vector<httplib::Params> _queries;
    testing::Latch _release;
    testing::HttplibServer _http;  // last: stopped first, while the fields above still live
};

// A server that an address test reaches: answers every GET with `status`, recording path
// and "Host".
class Target {
public:
    // The pattern ".*" matches any path, so a test of the wrong path also gets `status`; the tests
    // therefore compare LastPath() as well as the delivered address.
    explicit Target(int status = 200) : _status(status) {
        _http.Server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(_mutex);
            // Of the query, just the value of "v" is kept: a request for "/a?v=77" is recorded as
            // "/a?v=77", and one without parameters as its bare path.
            _paths.push_back(req.path + (req.params.empty() ? "" : "?v=" + req.get_param_value("v")));
            _hosts.push_back(req.get_header_value("Host"));
            res.status = _status;
            res.set_content("ok", "text/plain");
        });
        _http.Start();
    }
    int Port() const { return _http.Port(); }
    std::string Address() const { return Loopback(Port()); }
    int Hits() {
        std::lock_guard lock(_mutex);
        return static_cast<int>(_paths.size());
    }
    std::string LastPath() {
        std::lock_guard lock(_mutex);
        return _paths.empty() ? "" : _paths.back();
    }
    std::string LastHost() {
        std::lock_guard lock(_mutex);
        return _hosts.empty() ? "" : _hosts.back();
    }

private:
    std::mutex _mutex;
    int _status;
    std::vector<std::string> _paths;
    std::vector<std::string> _hosts;
    // Declared last and so destroyed first: the handler uses the mutex and both lists, which must
    // outlive the server's threads.
    testing::HttplibServer _http;
};

class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Log::SetStderr(false);
        _logHandle = engine::Log::Subscribe(
            [this](const std::string& message, const std::string&, engine::LogType) { _log.push_back(message); });
        Engine::Reset();
        Prefs::Close();
        Prefs::Open(StorePath());
        engine::Device::Reset();
        engine::Device::SetNetworkReachable(true);
        http::HttpClient::ClearGlobalProxy();
        RestoreConfigDefaults();
        ServerDirectory::GateHost = kDomain;

        NetworkFetcher::DPlusAddress = _dns.Address();
        NetworkFetcher::DPlusId = kId;
        NetworkFetcher::DPlusKey = kKey;
        NetworkFetcher::DPlusEncryptEnabled = true;
        NetworkFetcher::DPlusRequestLimit = 1;
        NetworkFetcher::MaxCandidates = 8;
        SetTimeouts(1, 2);
        NetworkFetcher::SetDnsLookup([this](const std::string& domain) {
            _lookups.push_back(domain);
            if (_lookupError) throw std::runtime_error(*_lookupError);
            return _lookupAnswer;
        });
        _fetcher = NewFetcher();
    }

    void TearDown() override {
        Engine::Reset();  // ends the resolver and aborts what it still waits for
        // Aborted requests may take a moment to end. Waiting for them, and then running what is
        // still queued for the main thread, lets late completions run while the fixture and its
        // servers exist and keeps them out of the next test.
        testing::PumpUntil([] { return http::HttpClient::InFlight() == 0; }, 5s);
        engine::MainThread::RunPending();
        NetworkFetcher::SetDnsLookup({});
        SetTimeouts(3, 10);
        Prefs::Close();
        engine::Device::Reset();
        // The subscriber writes to _log through `this`, so it has to go before the fixture does.
        engine::Log::Unsubscribe(_logHandle);
        engine::Log::SetStderr(true);
    }

    // The same path on every call within a test, which lets the restart test reopen the file it
    // has just closed.
    std::string StorePath() const { return _dir.Path() + "/store.db"; }

    // The component belongs to its game object, and the caller gets a plain pointer. Engine::Reset
    // ends the resolver, so a test that resets the engine must assign _fetcher again before it
    // calls Fetch.
    static NetworkFetcher* NewFetcher() {
        return engine::GameObject::Create("NetworkFetcher")->AddComponent<NetworkFetcher>();
    }

    // What one call came to. `calls` is a count and not a flag, so that a callback run twice is
    // noticed; `address` holds the latest one delivered.
    struct Outcome {
        int calls = 0;
        std::string address;
        bool beforeReturn = false;  // delivered inside FetchNextNetworkAddress
    };

    // Asks and steps frames until the callback has run (or a generous bound has passed),
    // then a few frames more so that a second callback would show.
    Outcome Fetch(ServerType type, const std::string& domain, Source from, bool expectResult = true) {
        // Shared with the callback, which may still be held by the resolver when Fetch returns
        // without a result. A reference to a local would then dangle.
        auto outcome = std::make_shared<Outcome>();
        _fetcher->FetchNextNetworkAddress(type, domain, from, [outcome](const std::string& address) {
            ++outcome->calls;
            outcome->address = address;
        });
        // Read before any frame is stepped, so true means that the callback ran inside the call
        // itself, as it does for a cached address.
        outcome->beforeReturn = outcome->calls > 0;
        // When no result is expected the bound is zero, and the 30 ms of the next line are the
        // whole time in which an unwanted callback can show. The predicate there is never true, so
        // it runs to its bound.
        StepUntil([&] { return outcome->calls > 0; }, expectResult ? 20s : 0s);
        StepUntil([] { return false; }, 30ms);
        return *outcome;
    }
    Outcome Fetch(Source from) { return Fetch(ServerType::Gate, kDomain, from); }
    // A call that should come to nothing: no callback, now or later.
    int CallsOfFetchWithoutResult(ServerType type, const std::string& domain, Source from) {
        return Fetch(type, domain, from, false).calls;
    }

    static bool StepUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
        return brimble::testing::StepUntil(done, bound);
    }

    // Counts lines and not occurrences: a line that holds the fragment twice adds one. Tests clear
    // _log between cases, because the lines pile up over the whole test.
    int LogCount(const std::string& fragment) const {
        int n = 0;
        for (const auto& line : _log) n += line.find(fragment) != std::string::npos;
        return n;
    }
    std::string LogText() const {
        std::string all;
        for (const auto& line : _log) all += line + "\n";
        return all;
    }

    testing::TempDir _dir;
    DnsService _dns;
    NetworkFetcher* _fetcher = nullptr;
    std::vector<std::string> _log;
    int _logHandle = 0;
    std::vector<std::string> _lookups;
    std::vector<std::string> _lookupAnswer;
    // While set, the lookup throws this text and _lookupAnswer is ignored.
    std::optional<std::string> _lookupError;
};

// ---- Sources that need no request ----

TEST_F(ResolverTest, IpDomainIsDeliveredAtOnceAndErasesTheCache) {
    ServerDirectory::SetServerCache(ServerType::Gate, "127.0.0.9;127.0.0.9");
    for (const std::string ip : {"127.0.0.9", "::1"}) {
        Outcome out = Fetch(ServerType::Gate, ip, Source::Unknown);
        EXPECT_TRUE(out.beforeReturn) << ip;
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.address, ip);
        EXPECT_EQ(ServerDirectory::GateAddressSource, Source::DomainIP);
        EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Gate), "");
        // Nothing follows a domain IP: no callback at all.
        EXPECT_EQ(CallsOfFetchWithoutResult(ServerType::Gate, ip, Source::DomainIP), 0);
    }
    EXPECT_EQ(_dns.Hits(), 0);
}

TEST_F(ResolverTest, NoDomainOrNoNetworkFailsAtOnce) {
    for (bool network : {true, false}) {
        engine::Device::SetNetworkReachable(network);
        ServerDirectory::GateAddress = "stale";
        Outcome out = Fetch(ServerType::Gate, network ? "" : kDomain, Source::Unknown);
        EXPECT_TRUE(out.beforeReturn);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.address, "");
        EXPECT_EQ(ServerDirectory::GateAddress, "");
        EXPECT_EQ(ServerDirectory::GateAddressSource, Source::None);
        EXPECT_FALSE(ServerDirectory::HasNextAddressSource(ServerDirectory::GateAddressSource));
    }
    EXPECT_EQ(_dns.Hits(), 0);
}

TEST_F(ResolverTest, GoodCacheIsDeliveredWithoutAnyRequest) {
    Target target;
    ServerDirectory::SetServerCache(ServerType::Gate, std::string(kDomain) + ";10.1.2.3");
    Outcome out = Fetch(Source::Unknown);
    EXPECT_TRUE(out.beforeReturn);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.address, "10.1.2.3");
    EXPECT_EQ(ServerDirectory::GateAddress, "10.1.2.3");
    EXPECT_EQ(ServerDirectory::GateAddressSource, Source::Cache);
    EXPECT_EQ(_dns.Hits(), 0);
    EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Gate), std::string(kDomain) + ";10.1.2.3");
}

TEST_F(ResolverTest, CacheThatDoesNotFitTheDomainIsErasedAndHttpDnsAsked) {
    Target target;
    _dns.Answer(target.Address());
    const std::string d = kDomain;
    const std::vector<std::string> stale_entries = {"other.test;10.1.2.3", d + ";",    d + ";10.1.2.3;10.1.2.4",
                                                    "GATE.TEST;10.1.2.3",  "10.1.2.3", d + ";;"};
    for (const std::string& stale : stale_entries) {
        SCOPED_TRACE(stale);
        ServerDirectory::SetServerCache(ServerType::Gate, stale);
        const int before = _dns.Hits();
        Outcome out = Fetch(Source::Unknown);
        EXPECT_FALSE(out.beforeReturn);
        EXPECT_EQ(out.address, target.Address());
        EXPECT_EQ(_dns.Hits(), before + 1);
        EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Gate), d + ";" + target.Address());
    }
}

// ---- HTTP DNS ----

TEST_F(ResolverTest, FirstCandidateThatPassesItsTestIsDeliveredAndCached) {
    Target good;
    Target missing(404);
    const std::string refused = Loopback(testing::RefusingLoopbackPort());
    _dns.Answer(refused + ";" + missing.Address() + ";" + good.Address());

    Outcome out = Fetch(Source::Unknown);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.address, good.Address());
    EXPECT_EQ(ServerDirectory::GateAddress, good.Address());
    EXPECT_EQ(ServerDirectory::GateAddressSource, Source::DPlus);
    EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Gate), std::string(kDomain) + ";" + good.Address());

    // The query carries the enciphered domain and the account id.
    const httplib::Params query = _dns.LastQuery();
    ASSERT_EQ(query.count("dn"), 1u);
    EXPECT_EQ(DataDecode::DecryptDNS(query.find("dn")->second, kKey), kDomain);
    EXPECT_EQ(query.find("id")->second, kId);

    // Each candidate tested once, in order, with the domain as "Host".
    EXPECT_EQ(missing.Hits(), 1);
    EXPECT_EQ(good.Hits(), 1);
    EXPECT_EQ(good.LastPath(), "/Vendrel/ServerInfo");
    EXPECT_EQ(good.LastHost(), kDomain);
    EXPECT_EQ(LogCount("d+ count:1; result: " + refused + ";"), 1) << LogText();
    EXPECT_EQ(LogCount("d+ test url: http://" + refused + "/Vendrel/ServerInfo; test failed with state: Error"), 1)
        << LogText();
    EXPECT_EQ(LogCount("status code"), 1) << LogText();  // only the 404 had a response
    EXPECT_EQ(LogCount("d+ test url: http://" + missing.Address() +
                       "/Vendrel/ServerInfo; test failed with state: Finished; status code: 404"),
              1)
        << LogText();
    EXPECT_EQ(LogCount("d+ test url: http://" + good.Address() + "/Vendrel/ServerInfo; test successed"), 1) << LogText();
    EXPECT_TRUE(_lookups.empty());
}

TEST_F(ResolverTest, ResourceAndGameServers) {
    Target target;
    ServerDirectory::ResourcePostfix = "res";
    ServerDirectory::SvnVersion = 77;
    _dns.Answer(target.Address() + ";10.9.9.9");
    Outcome out = Fetch(ServerType::Resource, "res.test", Source::Unknown);
    EXPECT_EQ(out.address, target.Address());
    EXPECT_EQ(target.LastPath(), "/res/" + AppConst::LAUNCH_FILE_NAME + "?v=77");
    EXPECT_EQ(target.LastHost(), "res.test");
    EXPECT_EQ(ServerDirectory::ResourceAddressSource, Source::DPlus);
    EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Resource), "res.test;" + target.Address());

    // Game addresses are not tested: the first is taken as it stands.
    _dns.Answer("10.9.9.9;" + target.Address());
    out = Fetch(ServerType::Game, "game.test", Source::Unknown);
    EXPECT_EQ(out.address, "10.9.9.9");
    EXPECT_EQ(ServerDirectory::GameAddressSource, Source::DPlus);
    EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Game), "game.test;10.9.9.9");
    EXPECT_EQ(target.Hits(), 1);
}

TEST_F(ResolverTest, PlainQueryWhenEncipheringIsOff) {
    Target target;
    // With the setting off the domain goes out as plain text, the id is left out and the answer is
    // read as it comes, so the service must not encipher it either.
    NetworkFetcher::DPlusEncryptEnabled = false;
    _dns.Answer(target.Address(), false);
    Outcome out = Fetch(Source::Unknown);
    EXPECT_EQ(out.address, target.Address());
    const httplib::Params query = _dns.LastQuery();
    EXPECT_EQ(query.find("dn")->second, kDomain);
    EXPECT_EQ(query.count("id"), 0u);
}

// Every fault of the HTTP DNS service ends in the device resolver's turn, with exactly one
// result.
TEST_F(ResolverTest, HttpDnsFaultsMoveOnToTheDeviceResolver) {
    Target target;
    const int refusedPort = testing::RefusingLoopbackPort();
    const std::string refused = Loopback(refusedPort), refused2 = "127.0.0.2:" + std::to_string(refusedPort);
    const std::string undeciphered = "; the answer cannot be deciphered: brimble::CodecError (";
    struct Case {
        const char* name;
        std::function<void(DnsService&)> serve;
        std::string logLine;
        int lines;  // how often the line shows
    };
    const Case cases[] = {
        {"timed out", [](DnsService& s) { s.Hang(); }, "d+ failed, state: TimedOut", 1},
        {"500", [](DnsService& s) { s.Fail(); }, "d+ failed, state: Finished; status code: 500", 1},
        {"garbage", [](DnsService& s) { s.Raw("<html>not hex</html>"); }, undeciphered, 1},
        {"empty body", [](DnsService& s) { s.Raw(""); }, std::string("; no address for ") + kDomain + " (an empty answer)",
         1},
        {"other key", [](DnsService& s) { s.Raw(DataDecode::EncryptDNS("10.1.1.1", "otherKey")); }, undeciphered, 1},
        {"empty list", [](DnsService& s) { s.Answer(""); }, "d+ answer lists no address", 1},
        {"only separators", [](DnsService& s) { s.Answer(";;;"); }, "d+ answer lists no address", 1},
        {"not addresses", [](DnsService& s) { s.Answer("evil.test/x?;user@10.0.0.1; 10.0.0.1;10.0.0.1:0;[::1"); },
         "d+ candidate is not an address: ", 5},
        {"refused", [refused, refused2](DnsService& s) { s.Answer(refused + ";" + refused2); },
         ":" + std::to_string(refusedPort) + "/Vendrel/ServerInfo; test failed with state: Error", 2},
    };
    _lookupAnswer = {target.Address()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve(_dns);
        _log.clear();
        _lookups.clear();
        Outcome out = Fetch(Source::Unknown);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.address, target.Address());
        EXPECT_EQ(ServerDirectory::GateAddressSource, Source::Dns);
        EXPECT_EQ(_lookups, std::vector<std::string>{kDomain});
        EXPECT_EQ(LogCount(c.logLine), c.lines) << LogText();
        EXPECT_EQ(LogCount("dns test url: "), 0) << LogText();  // the device step logs no success
        ServerDirectory::CleanServerCache(ServerType::Gate);
    }
    EXPECT_EQ(target.Hits(), static_cast<int>(std::size(cases)));
}

TEST_F(ResolverTest, RequestLimitRepeatsTheQueryOnAPassStartedFromHttpDns) {
    _dns.Fail();
    for (int limit : {1, 2, 3}) {
        SCOPED_TRACE(limit);
        NetworkFetcher::DPlusRequestLimit = limit;
        const int before = _dns.Hits();
        _lookups.clear();
        Outcome out = Fetch(Source::Cache);  // the cached address failed in use
        EXPECT_EQ(_dns.Hits() - before, limit);
        EXPECT_EQ(_lookups.size(), 1u);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.address, kDomain);  // the stand-in resolver found nothing
        EXPECT_EQ(ServerDirectory::GateAddressSource, Source::DomainProxy);
    }
}

TEST_F(ResolverTest, UnusableAccountSettings) {
    // No service configured: the device resolver's turn, without a request.
    NetworkFetcher::DPlusAddress.clear();
    _lookupAnswer = {};
    Outcome out = Fetch(Source::Unknown);
    EXPECT_EQ(out.address, kDomain);
    EXPECT_EQ(ServerDirectory::GateAddressSource, Source::DomainProxy);
    EXPECT_EQ(_lookups.size(), 1u);

    // A key the cipher refuses stops the step before anything is sent: a failed resolution.
    NetworkFetcher::DPlusAddress = _dns.Address();
    NetworkFetcher::DPlusKey = "short";
    out = Fetch(Source::Unknown);
    EXPECT_TRUE(out.beforeReturn);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.address, "");
    EXPECT_EQ(ServerDirectory::GateAddressSource, Source::None);
    EXPECT_EQ(_dns.Hits(), 0);
}

// ---- Device resolver ----

TEST_F(ResolverTest, DeviceResolverFindsLocalhost) {
    Target target;
    NetworkFetcher::SetDnsLookup({});  // the system's resolver, answered from the hosts file
    ServerDirectory::GatePort = target.Port();
    Outcome out = Fetch(ServerType::Gate, "localhost", Source::DPlus);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.address, "127.0.0.1") << LogText();
    EXPECT_EQ(ServerDirectory::GateAddressSource, Source::Dns);
    EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Gate), "localhost;127.0.0.1");
    EXPECT_EQ(target.LastHost(), "localhost");
    EXPECT_EQ(_dns.Hits(), 0);
    EXPECT_EQ(LogCount("test successed"), 0);
}

TEST_F(ResolverTest, DeviceResolverCandidatesInOrderIPv6InBrackets) {
    Target target;
    ServerDirectory::GatePort = target.Port();
    const std::string port = std::to_string(target.Port());
    _lookupAnswer = {"::1", "127.0.0.1"};  // the target listens on 127.0.0.1 only
    Outcome out = Fetch(Source::DPlus);
    EXPECT_EQ(out.address, "127.0.0.1");
    EXPECT_EQ(ServerDirectory::GateAddressSource, Source::Dns);
    EXPECT_EQ(LogCount("dns test url: http://[::1]:" + port + "/Vendrel/ServerInfo; test failed with state: "), 1)
        << LogText();
    EXPECT_EQ(target.Hits(), 1);
}

TEST_F(ResolverTest, DeviceResolverWithNothingUsableGivesTheDomainByName) {
    const int refusedPort = testing::RefusingLoopbackPort();
    const std::string refused = Loopback(refusedPort), refused2 = "127.0.0.2:" + std::to_string(refusedPort);
    struct Case {
        const char* name;
        std::vector<std::string> answer;
        std::optional<std::string> error;
        bool beforeReturn;
    };
    const Case cases[] = {
        {"no address", {}, std::nullopt, true},
        {"lookup error", {}, "no such host", true},
        {"all refused", {refused, refused2}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _lookupAnswer = c.answer;
        _lookupError = c.error;
        _log.clear();
        Outcome out = Fetch(Source::DPlus);
        EXPECT_EQ(out.beforeReturn, c.beforeReturn);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.address, kDomain);
        EXPECT_EQ(ServerDirectory::GateAddressSource, Source::DomainProxy);
        EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Gate), "");
        EXPECT_EQ(LogCount("get ip address by local dns, exception: "), c.error ? 1 : 0) << LogText();
        EXPECT_EQ(LogCount(":" + std::to_string(refusedPort) + "/Vendrel/ServerInfo; test failed with state: Error"),
                  static_cast<int>(c.answer.size()))
            << LogText();
        // Nothing follows the domain by name.
        EXPECT_EQ(CallsOfFetchWithoutResult(ServerType::Gate, kDomain, Source::DomainProxy), 0);
    }
}

// Hostile answers: a thousand copies of one dead address, or more addresses than a step
// tests. Each address is tested once; past the cap the chain goes on to the device resolver.
TEST_F(ResolverTest, RepeatedCandidatesAreTestedOnceAndTheirNumberIsCapped) {
    Target target;
    const int deadPort = testing::RefusingLoopbackPort();
    auto dead = [deadPort](int i) { return "127.0.0." + std::to_string(i) + ":" + std::to_string(deadPort); };
    const std::string failed = "/Vendrel/ServerInfo; test failed";
    {
        SCOPED_TRACE("1500 copies of a dead address before a good one");
        std::string answer;
        for (int i = 0; i < 1500; ++i) answer += dead(1) + ";";
        _dns.Answer(answer + target.Address());
        _log.clear();
        Outcome out = Fetch(Source::Unknown);
        EXPECT_EQ(out.address, target.Address());
        EXPECT_EQ(ServerDirectory::GateAddressSource, Source::DPlus);
        EXPECT_EQ(LogCount("d+ test url: http://" + dead(1) + failed), 1) << LogText().substr(0, 2000);
        EXPECT_EQ(LogCount("d+ candidates dropped: 1499 repeated, 0 beyond the first 2"), 1);
    }
    {
        SCOPED_TRACE("more distinct addresses than the cap: the device resolver's turn");
        ServerDirectory::CleanServerCache(ServerType::Gate);
        NetworkFetcher::MaxCandidates = 3;
        _dns.Answer(dead(1) + ";" + dead(2) + ";" + dead(1) + ";" + dead(3) + ";" + target.Address());
        _lookupAnswer = {dead(4), dead(4), target.Address(), dead(5)};
        _log.clear();
        Outcome out = Fetch(Source::Unknown);
        EXPECT_EQ(out.address, target.Address());
        EXPECT_EQ(ServerDirectory::GateAddressSource, Source::Dns);
        EXPECT_EQ(LogCount("d+ test url: http://127.0.0."), 3) << LogText();
        EXPECT_EQ(LogCount("d+ candidates dropped: 1 repeated, 1 beyond the first 3"), 1) << LogText();
        // The device resolver's repeats are dropped as well, in the resolver's order.
        EXPECT_EQ(LogCount("dns test url: http://" + dead(4) + failed), 1) << LogText();
        EXPECT_EQ(LogCount("dns candidates dropped: 1 repeated, 0 beyond the first 3"), 1) << LogText();
    }
    {
        SCOPED_TRACE("empty pieces take no place under the cap");
        ServerDirectory::CleanServerCache(ServerType::Gate);
        NetworkFetcher::MaxCandidates = 3;
        _dns.Answer(";;" + dead(1) + ";;;" + dead(2) + ";" + target.Address() + ";");
        _lookupAnswer = {};
        _log.clear();
        Outcome out = Fetch(Source::Unknown);
        EXPECT_EQ(out.address, target.Address());
        EXPECT_EQ(ServerDirectory::GateAddressSource, Source::DPlus) << LogText();
        EXPECT_EQ(LogCount("candidate is not an address: \"\""), 0) << LogText();
    }
}

TEST_F(ResolverTest, LookupErrorIsLoggedWithTheCodecsFullText) {
    const std::exception_ptr errors[] = {
        std::make_exception_ptr(std::runtime_error("no such host")),
        std::make_exception_ptr(CodecError(CodecError::Kind::Format, "not an address list")),
    };
    for (const std::exception_ptr& error : errors) {
        NetworkFetcher::SetDnsLookup(
            [error](const std::string&) -> std::vector<std::string> { std::rethrow_exception(error); });
        std::string expected;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            expected = "get ip address by local dns, exception: " + DescribeError(e);
        }
        SCOPED_TRACE(expected);
        _log.clear();
        Fetch(Source::DPlus);
        EXPECT_EQ(LogCount(expected), 1) << LogText();
    }
}

// ---- Time-outs of address tests ----

TEST_F(ResolverTest, TestThatCannotConnectTimesOutAndTheNextIsTried) {
    // A listener whose queue of waiting connections is full, so that a further attempt neither
    // succeeds nor is refused and runs into the time-out. Where the kernel does not allow this,
    // the test is skipped instead of passing for the wrong reason.
    testing::FullBacklog unreachable;
    if (!unreachable.Full()) GTEST_SKIP() << "this kernel accepts every loopback connection; no way to make one hang";
    Target target;
    SetTimeouts(1, 1);
    _dns.Answer(Loopback(unreachable.Port()) + ";" + target.Address());
    Outcome out = Fetch(Source::Unknown);
    EXPECT_EQ(out.address, target.Address());
    const std::string url = "http://" + Loopback(unreachable.Port()) + "/Vendrel/ServerInfo";
    // The state differs from the TimedOut of a hanging HTTP DNS query: there the connection was
    // made and the answer did not come, here there was no connection.
    EXPECT_EQ(LogCount("d+ test url: " + url + "; test failed with state: ConnectionTimedOut"), 1) << LogText();
    EXPECT_EQ(LogCount("status code"), 0) << LogText();
}

// ---- The whole chain, as callers walk it ----

TEST_F(ResolverTest, CallersWalkTheChainToItsEnd) {
    Target target;
    _dns.Answer(target.Address());
    _lookupAnswer = {target.Address()};
    ServerDirectory::SetServerCache(ServerType::Gate, std::string(kDomain) + ";10.1.2.3");

    std::vector<std::pair<Source, std::string>> walk;
    Source from = Source::Unknown;
    for (int i = 0; i < 8 && ServerDirectory::HasNextAddressSource(from); ++i) {
        Outcome out = Fetch(from);
        ASSERT_EQ(out.calls, 1);
        walk.emplace_back(ServerDirectory::GateAddressSource, out.address);
        from = ServerDirectory::GateAddressSource;  // as if this address failed in use
    }
    const std::vector<std::pair<Source, std::string>> expected = {
        {Source::Cache, "10.1.2.3"},
        {Source::DPlus, target.Address()},
        {Source::Dns, target.Address()},
        {Source::DomainProxy, kDomain},
    };
    EXPECT_EQ(walk, expected);
    EXPECT_EQ(ServerDirectory::GetServerCache(ServerType::Gate), "");  // moving past the cache erased it
}

// ---- Callback rules ----

TEST_F(ResolverTest, NewCallEndsTheResolutionInProgress) {
    Target target;
    _dns.Hang();
    int first = 0;
    _fetcher->FetchNextNetworkAddress(ServerType::Gate, kDomain, Source::Unknown, [&](const std::string&) { ++first; });
    ASSERT_TRUE(StepUntil([&] { return _dns.Hits() == 1; }, 5s));

    ServerDirectory::SetServerCache(ServerType::Game, "game.test;10.3.3.3");
    Outcome second = Fetch(ServerType::Game, "game.test", Source::Unknown);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.address, "10.3.3.3");
    StepUntil([] { return false; }, 1500ms);  // past the HTTP DNS time-out of the first
    EXPECT_EQ(first, 0);
    EXPECT_EQ(LogCount("d+ failed"), 0) << LogText();
    EXPECT_EQ(ServerDirectory::GateAddressSource, Source::Unknown);
}

TEST_F(ResolverTest, CallbackMayAskAgainFromInsideTheCallback) {
    Target target;
    _dns.Answer(target.Address());
    ServerDirectory::SetServerCache(ServerType::Gate, std::string(kDomain) + ";10.1.2.3");
    std::vector<std::string> results;
    std::function<void(const std::string&)> onAddress = [&](const std::string& address) {
        results.push_back(address);
        if (results.size() == 1) {
            _fetcher->FetchNextNetworkAddress(ServerType::Gate, kDomain, ServerDirectory::GateAddressSource, onAddress);
        }
    };
    _fetcher->FetchNextNetworkAddress(ServerType::Gate, kDomain, Source::Unknown, onAddress);
    StepUntil([&] { return results.size() >= 2; }, 10s);
    StepUntil([] { return false; }, 30ms);
    EXPECT_EQ(results, (std::vector<std::string>{"10.1.2.3", target.Address()}));
}

TEST_F(ResolverTest, DestroyedResolverEndsItsWorkWithoutCallingBack) {
    _dns.Hang();
    int calls = 0;
    _fetcher->FetchNextNetworkAddress(ServerType::Gate, kDomain, Source::Unknown, [&](const std::string&) { ++calls; });
    ASSERT_TRUE(StepUntil([&] { return _dns.Hits() == 1; }, 5s));
    EXPECT_EQ(NetworkFetcher::Instance, _fetcher);
    engine::GameObject::Destroy(_fetcher->gameObject());
    // One frame is stepped after Destroy before the instance is expected to be gone.
    Engine::Instance().StepFrames(1, 1.0f / 60);
    EXPECT_EQ(NetworkFetcher::Instance, nullptr);
    EXPECT_TRUE(testing::PumpUntil([] { return http::HttpClient::InFlight() == 0; }, 5s));  // aborted
    StepUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 0);
}

// ---- Lifetime ----

TEST_F(ResolverTest, CreationClearsResolvedAddresses) {
    ServerDirectory::GateHost = "kept.test";
    ServerDirectory::ResourceHost = "res.test";
    ServerDirectory::SetServerAddress(ServerType::Gate, "10.1.1.1", Source::Dns);
    NetworkFetcher* second = NewFetcher();
    EXPECT_EQ(NetworkFetcher::Instance, second);
    EXPECT_EQ(ServerDirectory::GateAddress, "");
    EXPECT_EQ(ServerDirectory::GateAddressSource, Source::Unknown);
    EXPECT_EQ(ServerDirectory::ResourceHost, "");
    EXPECT_EQ(ServerDirectory::GateHost, "kept.test");
}

TEST_F(ResolverTest, CacheSurvivesARestartOfTheHost) {
    Target target;
    _dns.Answer(target.Address());
    ASSERT_EQ(Fetch(Source::Unknown).address, target.Address());

    // The host stops and starts again: a new store on the same file, a new launch scene.
    Engine::Reset();
    Prefs::Close();
    Prefs::Open(StorePath());
    _fetcher = NewFetcher();
    const int hits = _dns.Hits();
    Outcome out = Fetch(Source::Unknown);
    EXPECT_TRUE(out.beforeReturn);
    EXPECT_EQ(out.address, target.Address());
    EXPECT_EQ(ServerDirectory::GateAddressSource, Source::Cache);
    EXPECT_EQ(_dns.Hits(), hits);
    EXPECT_EQ(target.Hits(), 1);  // a cached address is not tested again
}

// ---- Settings ----

TEST(ResolverSettingsTest, SettingsFileValuesAreCheckedByName) {
    engine::Log::SetStderr(false);
    SettingsRegistry::Clear();
    NetworkFetcher::RegisterSettings();
    SettingsFile::LoadText(R"({"NetworkFetcher": {"DPlusAddress": "127.0.0.1:8053", "DPlusId": "07",
        "DPlusKey": "abcdefgh", "DPlusEncryptEnabled": false, "DPlusRequestLimit": 2}})",
                           "good");
    EXPECT_EQ(NetworkFetcher::DPlusAddress, "127.0.0.1:8053");
    EXPECT_EQ(NetworkFetcher::DPlusId, "07");
    EXPECT_EQ(NetworkFetcher::DPlusKey, "abcdefgh");
    EXPECT_FALSE(NetworkFetcher::DPlusEncryptEnabled);
    EXPECT_EQ(NetworkFetcher::DPlusRequestLimit, 2);

    const std::pair<const char*, const char*> bad[] = {
        {"DPlusAddress", R"("dns.example.test")"},
        {"DPlusAddress", R"("127.0.0.1:0")"},
        {"DPlusId", R"("4a")"},
        {"DPlusId", R"("")"},
        {"DPlusKey", R"("seven77")"},
        {"DPlusRequestLimit", "0"},
    };
    for (const auto& [name, value] : bad) {
        const std::string text = std::string(R"({"NetworkFetcher": {")") + name + "\": " + value + "}}";
        try {
            SettingsFile::LoadText(text, "bad");
            ADD_FAILURE() << text << " was accepted";
        } catch (const SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(NetworkFetcher::DPlusAddress, "127.0.0.1:8053");  // nothing changed
    SettingsFile::LoadText(R"({"NetworkFetcher": {"DPlusAddress": ""}})", "off");
    EXPECT_EQ(NetworkFetcher::DPlusAddress, "");
    SettingsRegistry::Clear();
    engine::Log::SetStderr(true);
}

}  // namespace
}  // namespace brimble
