// The request manager on a live engine (manual clock, frames stepped by hand) against
// servers on loopback: what goes on the wire, one callback per request whatever the outcome,
// none for calls that cannot be sent or whose manager has gone.
#include <gtest/gtest.h>
#include <strings.h>

#include <nlohmann/json.hpp>

#include "HttplibServer.h"
#include "LocalServers.h"
#include "StepUntil.h"
#include "config/SettingsRegistry.h"
#include "net/HttpManager.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/http/HttpClient.h"

using namespace brimble;
using namespace brimble::testing;
using namespace std::chrono_literals;
using engine::Engine;
using engine::GameObject;
using http::HttpRequest;
using http::RequestState;

namespace {

// Method codes as the manager takes them; the tests below confirm them by the request line, and
// code 8 serves as an invalid one.
constexpr std::uint8_t GET = 0, POST = 2;

// The shared recording server, answering with a five-byte body.
struct Recorder : RecordingServer {
    // A test may replace the answer before it sends; Content-Length must then match the new body,
    // as 5 matches "hello" here.
    Recorder() : RecordingServer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") {}
};

// Holds each request until released (or 10 s), then answers; optionally sends part of a
// body first so that progress has something to report.
struct Holder {
    // The latch and the flag are declared before the server because its handler uses both: they
    // are constructed before it and destroyed after it.
    Latch latch;
    bool partialBody = false;
    // With partialBody the headers announce 2000 bytes, 1000 are sent at once and the other 1000
    // only after the release. In between, the client has progress to report on a request that
    // can't finish.
    RawServer server{[this](int fd) {
        RawRequest request;
        if (!ReadRawRequest(fd, request)) return;
        if (partialBody) WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(1000, 'a'));
        latch.Wait();
        if (!partialBody)
            WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        else
            WriteAll(fd, std::string(1000, 'b'));
    }};
    // Releases a handler still waiting on the latch before the server member is destroyed, so that
    // a test which never calls Release isn't held up by the wait.
    ~Holder() { Release(); }
    void Release() { latch.Release(); }
    std::string Url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
    }
};

// One call's callbacks as the test sees them.
struct Calls {
    // Counts every callback but keeps the details of the latest one only. The state and status
    // defaults remain when no callback or no response comes.
    int count = 0;
    std::string first;  // proto or dstFileName
    RequestState state = RequestState::Initial;
    int status = -1;
    std::string body;
    std::shared_ptr<HttpRequest> request;

    // The callbacks capture this object's address, so a Calls must stay in place and outlive its
    // request.
    HttpManager::RequestCallback Request() {
        return [this](const std::string& proto, HttpRequest& r) { Record(proto, r); };
    }
    HttpManager::DownloadCallback Download() {
        return [this](const std::string& name, HttpRequest& r) { Record(name, r); };
    }
    void Record(const std::string& text, HttpRequest& r) {
        ++count;
        first = text;
        state = r.State();
        EXPECT_TRUE(r.IsDone()) << "called back before the request ended";
        // A request that got no answer has no response object: status then stays -1 and body stays
        // empty, which the outcome table relies on.
        if (r.Response()) {
            status = r.Response()->StatusCode();
            body = r.Response()->Bytes();
        }
        // Shares ownership of the request, so a test can still read its timeout, tag and headers
        // after the callback has returned.
        request = r.shared_from_this();
    }
};

class HttpManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        engine::MainThread::Clear();
        // The timeouts are static and shared by all tests. The order here must match the indexes
        // in TearDown.
        _saved = {HttpManager::GateTimeout, HttpManager::FetchAddressTimeout, HttpManager::TestAddressTimeout,
                  HttpManager::RequestTimeout, HttpManager::DownloadTimeout};
        host = GameObject::Create("GameManager");
        manager = host->AddComponent<HttpManager>();
    }
    void TearDown() override {
        // The client is shut down before the posted work runs, and the engine with the manager is
        // reset last, so pending work still finds its objects.
        http::HttpClient::Shutdown();
        // Puts back 8 transfers after the test that lowers the limit to 4.
        http::HttpClient::SetMaxActiveTransfers(8);
        engine::MainThread::RunPending();
        Engine::Reset();
        HttpManager::GateTimeout = _saved[0];
        HttpManager::FetchAddressTimeout = _saved[1];
        HttpManager::TestAddressTimeout = _saved[2];
        HttpManager::RequestTimeout = _saved[3];
        HttpManager::DownloadTimeout = _saved[4];
    }

    // Steps 16 ms frames until `done` holds, waking as soon as the network answers.
    static bool Frames(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
        // Returns false when the bound passes first, so callers that need the condition wrap this
        // in ASSERT_TRUE. Engine time advances 16 ms a step, however little real time passes.
        return brimble::testing::StepUntilWith([] { Engine::Instance().Step(0.016f); }, done, bound, 200us);
    }
    // A few more frames, in which a second callback would show: each waits a moment for
    // late network work to be posted.
    static void Settle() {
        // Five frames with up to 1 ms of real waiting in each. Tests call this before asserting an
        // exact count, since waiting for the first callback alone could not reveal a second.
        for (int i = 0; i < 5; ++i) {
            Engine::Instance().Step(0.016f);
            engine::MainThread::WaitForPosted(1ms);
        }
    }

    GameObject* host = nullptr;
    HttpManager* manager = nullptr;

private:
    std::array<std::int32_t, 5> _saved{};
};

TEST_F(HttpManagerTest, SendRequestPutsFieldsAndHeadersOnTheWireInMapOrder) {
    Recorder wire;
    Calls calls;
    // The fields are given as zeta, alpha and the headers as X-B, X-A, so sorted output can only
    // come from the map's order.
    manager->SendRequest("login", wire.Url("/api?x=1"), POST, HttpManager::StringMap{{"zeta", "1"}, {"alpha", "two words"}},
                         HttpManager::StringMap{{"X-B", "b"}, {"X-A", "a"}, {"Host", "vhost.test"}}, calls.Request(), 7);
    ASSERT_TRUE(Frames([&] { return calls.count > 0; }));
    Settle();
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.first, "login");
    EXPECT_EQ(calls.state, RequestState::Finished);
    EXPECT_EQ(calls.status, 200);
    EXPECT_EQ(calls.body, "hello");
    EXPECT_EQ(calls.request->Priority(), 7);
    // The request carries the manager's general timeout, as SendRequest takes none of its own.
    EXPECT_EQ(calls.request->Timeout(), std::chrono::seconds(HttpManager::RequestTimeout));

    RawRequest got = wire.Last();
    EXPECT_EQ(got.requestLine, "POST /api?x=1 HTTP/1.1");
    // Form encoding: the space in "two words" becomes a plus, and alpha comes before zeta.
    EXPECT_EQ(got.body, "alpha=two+words&zeta=1");
    EXPECT_EQ(got.Header("Host"), "vhost.test");
    // Index of a header in the order received, or -1 when it is absent. The name must match
    // exactly, including case.
    auto pos = [&](const char* name) {
        for (size_t i = 0; i < got.headers.size(); ++i) {
            if (got.headers[i].first == name) return static_cast<int>(i);
        }
        return -1;
    };
    // Needed before the comparison: a missing X-A would give -1, which is less than any real index
    // and would pass unnoticed.
    ASSERT_NE(pos("X-A"), -1);
    EXPECT_LT(pos("X-A"), pos("X-B"));
}

TEST_F(HttpManagerTest, AbsentOrEmptyFieldsAndHeadersAddNothing) {
    Recorder wire;
    // What the client sends of its own for a plain GET.
    Calls baseline;
    manager->SendRequest("p", wire.Url(), GET, std::nullopt, std::nullopt, baseline.Request(), 0);
    ASSERT_TRUE(Frames([&] { return baseline.count > 0; }));
    // The reference count of headers. Comparing with it avoids a fixed number that would depend on
    // the HTTP client.
    const size_t ownHeaders = wire.Last().headers.size();

    const struct {
        std::optional<HttpManager::StringMap> fields, headers;
    } cases[] = {{std::nullopt, std::nullopt}, {HttpManager::StringMap{}, HttpManager::StringMap{}}};
    // An absent map and an empty one must give the same bare request.
    for (const auto& c : cases) {
        Calls calls;
        manager->SendRequest("p", wire.Url("/bare"), GET, c.fields, c.headers, calls.Request(), 0);
        ASSERT_TRUE(Frames([&] { return calls.count > 0; }));
        RawRequest got = wire.Last();
        EXPECT_EQ(got.requestLine, "GET /bare HTTP/1.1");
        EXPECT_EQ(got.body, "");
        EXPECT_EQ(got.Header("Content-Length"), "");
        // An equal count rules out an extra header of any name, not just the ones looked for by
        // name.
        EXPECT_EQ(got.headers.size(), ownHeaders);
    }
}

TEST_F(HttpManagerTest, EveryOutcomeCallsBackExactlyOnce) {
    Recorder notFound;
    notFound.answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
    // Reads the request first and then answers with text that has no status line, so the failure
    // lies in parsing the answer, not in connecting.
    RawServer garbage([](int fd) {
        RawRequest r;
        ReadRawRequest(fd, r);
        WriteAll(fd, "this is not http\r\n\r\n");
    });
    Holder slow;
    // One second is shorter than the time the holder keeps a request waiting, so the slow case
    // ends by timeout.
    HttpManager::RequestTimeout = 1;
    const struct {
        const char* what;
        std::string uri;
        RequestState state;
        int status;
    } cases[] = {
        {"404", notFound.Url("/missing"), RequestState::Finished, 404},
        {"refused", "http://127.0.0.1:" + std::to_string(RefusingLoopbackPort()) + "/", RequestState::Error, -1},
        {"not http", "http://127.0.0.1:" + std::to_string(garbage.Port()) + "/", RequestState::Error, -1},
        {"slow answer", slow.Url("/slow"), RequestState::TimedOut, -1},
    };
    // Sized before any request is sent: each callback holds the address of its element, and
    // growing the vector would move them.
    std::vector<Calls> calls(std::size(cases));
    // All in flight at once; each has its own routine and request.
    for (size_t i = 0; i < std::size(cases); ++i) {
        manager->SendRequest(cases[i].what, cases[i].uri, GET, std::nullopt, std::nullopt, calls[i].Request(), 0);
    }
    // Holds once each request has called back at least once; the exact count is checked after the
    // extra frames.
    ASSERT_TRUE(Frames([&] {
        for (auto& c : calls) {
            if (c.count == 0) return false;
        }
        return true;
    }));
    Settle();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(calls[i].count, 1) << cases[i].what;
        // Each request is named after its case, so a callback delivered to the wrong request would
        // show here.
        EXPECT_EQ(calls[i].first, cases[i].what);
        // A 404 is still an answer, hence Finished with its status. Refused, unparsable and late
        // requests have no response and keep -1.
        EXPECT_EQ(calls[i].state, cases[i].state) << cases[i].what;
        EXPECT_EQ(calls[i].status, cases[i].status) << cases[i].what;
    }
}

TEST_F(HttpManagerTest, CallsThatCannotBeSentAreLoggedWithoutCallback) {
    Recorder wire;
    std::vector<std::string> errors;
    const int subscription =
        engine::Log::Subscribe([&](const std::string& message, const std::string&, engine::LogType type) {
            // Other log types are ignored, so the count below covers errors only.
            if (type == engine::LogType::Error) errors.push_back(message);
        });
    // The errors are expected here, so they are kept off the test's output until the end.
    engine::Log::SetStderr(false);
    const struct {
        std::string uri;
        std::uint8_t method;
        const char* logged;
    } cases[] = {
        {"", GET, "invalid uri"},
        {"relative/path", GET, "invalid uri"},
        {"ftp://127.0.0.1/file", GET, "invalid uri"},
        {wire.Url(), 8, "invalid method code 8"},
    };
    int callbacks = 0;
    for (const auto& c : cases) {
        errors.clear();
        // Each case goes through SendRequest and both forms of SendDownload, which makes three
        // errors per case.
        manager->SendRequest(
            "p", c.uri, c.method, std::nullopt, std::nullopt, [&](const std::string&, HttpRequest&) { ++callbacks; }, 0);
        manager->SendDownload(c.uri, "", c.method, "f", [&](const std::string&, HttpRequest&) { ++callbacks; });
        manager->SendDownload(
            c.uri, "h", c.method, "f", [&](const std::string&, HttpRequest&) { ++callbacks; },
            [&](HttpRequest&, std::int64_t, std::int64_t) { ++callbacks; });
        // Checked with no frame stepped in between: the refusal has to be logged during the call
        // itself, not later in a routine.
        ASSERT_EQ(errors.size(), 3u) << c.uri;
        for (const auto& e : errors) EXPECT_NE(e.find(c.logged), std::string::npos) << e;
    }
    Settle();
    engine::Log::Unsubscribe(subscription);
    engine::Log::SetStderr(true);
    EXPECT_EQ(callbacks, 0);
    // The last case has a valid address and only a bad method, so this shows that it was refused
    // before connecting.
    EXPECT_EQ(wire.server.Connections(), 0);
}

TEST_F(HttpManagerTest, AbsentCallbackStillSendsTheRequest) {
    Recorder wire;
    wire.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    manager->SendRequest("p", wire.Url("/fire-and-forget"), GET, std::nullopt, std::nullopt, nullptr, 0);
    manager->SendDownload(wire.Url("/d1"), "", GET, "a.txt", nullptr);
    manager->SendDownload(wire.Url("/d2"), "cdn.test", GET, "b.txt", nullptr, nullptr);
    // Without callbacks to count, the end is seen from outside: the server has recorded all three
    // requests and the client has nothing left in flight.
    ASSERT_TRUE(Frames([&] { return wire.Count() == 3 && http::HttpClient::InFlight() == 0; }));
    Settle();
}

TEST_F(HttpManagerTest, TimeOutIsReadWhenTheRequestIsBuilt) {
    Holder slow;
    Calls calls;
    HttpManager::RequestTimeout = 1;
    // The holder never answers in time, so the request must end by the one-second limit in force
    // at this call.
    manager->SendRequest("p", slow.Url(), GET, std::nullopt, std::nullopt, calls.Request(), 0);
    HttpManager::RequestTimeout = 60;  // too late for the request above
    ASSERT_TRUE(Frames([&] { return calls.count > 0; }));
    EXPECT_EQ(calls.state, RequestState::TimedOut);
    EXPECT_EQ(calls.request->Timeout(), 1s);

    // Downloads use their own setting, also read at build time.
    Recorder wire;
    Calls download;
    // 42 differs from the value set right after the call, so the check shows which of the two the
    // request took.
    HttpManager::DownloadTimeout = 42;
    manager->SendDownload(wire.Url(), "", GET, "x", download.Download());
    HttpManager::DownloadTimeout = 180;
    ASSERT_TRUE(Frames([&] { return download.count > 0; }));
    EXPECT_EQ(download.request->Timeout(), 42s);
}

TEST_F(HttpManagerTest, FirstDownloadFormIgnoresHostSecondSetsHostTagAndProgress) {
    Recorder wire;
    // 512 KiB, or 524288 bytes; the progress checks below expect this number as both the last
    // amount and the total.
    const std::string body(512 * 1024, 'z');
    wire.answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

    Calls plain;
    // A host is passed to this form as well, yet the Host header remains the loopback address and
    // port.
    manager->SendDownload(wire.Url("/index.dat?v=3"), "cdn.test", GET, "index.dat", plain.Download());
    ASSERT_TRUE(Frames([&] { return plain.count > 0; }));
    EXPECT_EQ(plain.first, "index.dat");
    EXPECT_EQ(plain.state, RequestState::Finished);
    EXPECT_EQ(wire.Last().Header("Host"), "127.0.0.1:" + std::to_string(wire.server.Port()));
    // The form without progress leaves both the tag and the request's own header list unset.
    EXPECT_FALSE(plain.request->Tag().has_value());
    EXPECT_TRUE(plain.request->Headers().empty());
    EXPECT_EQ(plain.request->Timeout(), std::chrono::seconds(HttpManager::DownloadTimeout));

    Calls withProgress;
    std::vector<std::int64_t> received;
    std::int64_t total = 0;
    bool progressAfterEnd = false;
    // The form with a progress callback sends cdn.test as Host while still connecting to the
    // loopback server, and tags the request with the file name.
    manager->SendDownload(wire.Url("/files/a/b.bin"), "cdn.test", GET, "a/b.bin", withProgress.Download(),
                          [&](HttpRequest& r, std::int64_t got, std::int64_t length) {
                              EXPECT_EQ(r.TagText(), "a/b.bin");
                              // Progress reported after the final callback would set this flag.
                              // The frames stepped by Settle give it a chance to happen.
                              if (withProgress.count > 0) progressAfterEnd = true;
                              received.push_back(got);
                              total = length;
                          });
    ASSERT_TRUE(Frames([&] { return withProgress.count > 0; }));
    Settle();
    EXPECT_EQ(withProgress.count, 1);
    EXPECT_EQ(withProgress.first, "a/b.bin");
    EXPECT_EQ(withProgress.body.size(), body.size());
    EXPECT_EQ(wire.Last().Header("Host"), "cdn.test");
    EXPECT_EQ(wire.Last().requestLine, "GET /files/a/b.bin HTTP/1.1");
    ASSERT_FALSE(received.empty());
    // The last report must cover the whole body, so a progress display can reach 100 percent.
    EXPECT_EQ(received.back(), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(total, static_cast<std::int64_t>(body.size()));
    EXPECT_FALSE(progressAfterEnd);
}

TEST_F(HttpManagerTest, StartDownLoadGivesARoutineThatWaitsToBeStarted) {
    Recorder wire;
    Calls calls;
    // Only builds the routine. The frames that follow must leave the server without a request.
    engine::Routine routine = manager->StartDownLoad(wire.Url("/later"), "", GET, "later.txt", calls.Download());
    Settle();
    EXPECT_EQ(wire.Count(), 0u);
    // Starting the routine hands it over to the manager, which then steps it like those it starts
    // itself.
    manager->StartCoroutine(std::move(routine));
    ASSERT_TRUE(Frames([&] { return calls.count > 0; }));
    EXPECT_EQ(calls.first, "later.txt");
    EXPECT_EQ(wire.Last().requestLine, "GET /later HTTP/1.1");
}

TEST_F(HttpManagerTest, RoutinesEndSilentlyWhenTheManagerGoes) {
    // Three ways to end the manager's routines in the middle of a download; each must abort the
    // request quietly.
    for (const char* how : {"destroyed", "deactivated", "stopped"}) {
        SCOPED_TRACE(how);
        Holder server;
        // Half of the body arrives before the release, so the first progress call proves that the
        // transfer is under way when the manager is stopped.
        server.partialBody = true;
        int callbacks = 0, progressCalls = 0;
        // A weak reference, so the test itself does not keep the aborted request alive.
        std::weak_ptr<HttpRequest> seen;
        manager->SendDownload(
            server.Url("/big"), "cdn.test", GET, "big.bin", [&](const std::string&, HttpRequest&) { ++callbacks; },
            [&](HttpRequest& r, std::int64_t, std::int64_t) {
                ++progressCalls;
                seen = r.weak_from_this();
            });
        ASSERT_TRUE(Frames([&] { return progressCalls > 0; }));
        // Taken before the manager is stopped; any later increase means progress was reported
        // after that.
        const int progressBefore = progressCalls;
        if (std::string(how) == "destroyed") {
            GameObject::Destroy(host);
        } else if (std::string(how) == "deactivated") {
            host->SetActive(false);
        } else {
            manager->StopAllCoroutines();
        }
        // These frames run while the server still withholds the second half, so the abort can't be
        // confused with a download that simply finished.
        Settle();
        server.Release();
        // The request was aborted: it ends without a callback and without more progress.
        Frames(
            [&] {
                // A request that has already been freed counts as ended, just like one that is
                // done.
                auto r = seen.lock();
                return !r || r->IsDone();
            },
            5s);
        Settle();
        EXPECT_EQ(callbacks, 0);
        EXPECT_EQ(progressCalls, progressBefore);
        // The state can only be checked if something still holds the request; being gone is
        // accepted too.
        if (auto r = seen.lock()) {
            EXPECT_EQ(r->State(), RequestState::Aborted);
        }
        // A fresh manager for the next round.
        if (std::string(how) == "destroyed") {
            Engine::Instance().Step(0.016f);
            host = GameObject::Create("GameManager");
        } else {
            // Wakes the deactivated host; in the "stopped" round the host was active all along.
            host->SetActive(true);
        }
        // The surviving hosts still have their manager, which must work again in the next round;
        // the newly created host gets a new one.
        manager = host->GetComponent<HttpManager>() ? host->GetComponent<HttpManager>() : host->AddComponent<HttpManager>();
    }
}

TEST_F(HttpManagerTest, ManyRequestsInFlightEachCallBackOnce) {
    HttplibServer http;
    // The path carries the request's number and the body repeats it: /n/7 answers "body 7", which
    // ties each answer to its request.
    http.Server().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("body " + req.matches[1].str(), "text/plain");
    });
    http.Start();
    // The in-process server's listen backlog is small: more simultaneous connections than it
    // holds would have their SYNs dropped and retried a second later.
    http::HttpClient::SetMaxActiveTransfers(4);
    constexpr int kCount = 40;
    std::vector<int> calls(kCount, 0);
    std::vector<std::string> bodies(kCount);
    for (int i = 0; i < kCount; ++i) {
        // The index serves as the request's name and the priorities cycle through 0, 1 and 2, so
        // requests of different priority wait for the four transfer slots together.
        manager->SendRequest(
            std::to_string(i), http.Url("/n/" + std::to_string(i)), GET, std::nullopt, std::nullopt,
            [&](const std::string& proto, HttpRequest& r) {
                // The number comes from the name passed back, as the loop variable no longer
                // exists when the callbacks run.
                const int n = std::stoi(proto);
                ++calls[n];
                if (r.Response()) bodies[n] = r.Response()->Bytes();
            },
            i % 3);
    }
    // Waits until no counter is zero; a request called back twice would then show as 2 below.
    ASSERT_TRUE(Frames([&] { return std::count(calls.begin(), calls.end(), 0) == 0; }));
    Settle();
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(calls[i], 1) << i;
        EXPECT_EQ(bodies[i], "body " + std::to_string(i));
    }
}

// There is no fixture here, so the test itself saves and restores the static timeout and clears
// the registry before and after.
TEST(HttpManagerSettings, TimeOutsLoadFromTheSettingsFileWithinRange) {
    SettingsRegistry::Clear();
    HttpManager::RegisterSettings();
    const std::int32_t saved = HttpManager::GateTimeout;
    // A registered setting works in two steps: calling it with a JSON value checks the value and
    // returns an action, and calling that action stores it.
    const auto* gate = SettingsRegistry::Find("HttpManager", "GateTimeout");
    ASSERT_NE(gate, nullptr);
    (*gate)(nlohmann::json(25))();
    EXPECT_EQ(HttpManager::GateTimeout, 25);
    // Zero, a negative number, a string and a fraction are all refused in the first step, before
    // there is an action to run, so 25 stays in place.
    for (const auto& bad : {nlohmann::json(0), nlohmann::json(-5), nlohmann::json("10"), nlohmann::json(1.5)}) {
        EXPECT_THROW((*gate)(bad), std::exception) << bad.dump();
    }
    EXPECT_EQ(HttpManager::GateTimeout, 25);
    for (const char* name : {"FetchAddressTimeout", "TestAddressTimeout", "RequestTimeout", "DownloadTimeout"}) {
        EXPECT_NE(SettingsRegistry::Find("HttpManager", name), nullptr) << name;
    }
    HttpManager::GateTimeout = saved;
    SettingsRegistry::Clear();
}

// The answers' memory is set in whole MiB for the HTTP client; a value out of range is refused
// and changes nothing.
TEST(HttpManagerSettings, AnswerMemoryLimitsLoadInMiB) {
    SettingsRegistry::Clear();
    HttpManager::RegisterSettings();
    // Pairs a setting's name with the client's getter and setter. These count in bytes, while the
    // setting is given in MiB.
    struct Case {
        const char* name;
        std::int64_t (*get)();
        void (*reset)(std::int64_t);
        std::int64_t defaultBytes;
    };
    const Case cases[] = {
        {"MaxAnswerMiB", &http::HttpClient::MaxResponseBytes, &http::HttpClient::SetMaxResponseBytes,
         http::HttpClient::kDefaultMaxResponseBytes},
        {"AnswerMemoryMiB", &http::HttpClient::MemoryBudget, &http::HttpClient::SetMemoryBudget,
         http::HttpClient::kDefaultMemoryBudget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Relies on the limits being at their defaults on entry, which is why each round puts its
        // own back at the end.
        EXPECT_EQ(c.get(), c.defaultBytes);
        const auto* setting = SettingsRegistry::Find("HttpManager", c.name);
        ASSERT_NE(setting, nullptr);
        (*setting)(nlohmann::json(3))();
        // 3 MiB is 3 << 20, or 3145728 bytes.
        EXPECT_EQ(c.get(), 3 << 20);
        for (const auto& bad : {nlohmann::json(0), nlohmann::json(65537), nlohmann::json("10"), nlohmann::json(1.5)})
            EXPECT_THROW((*setting)(bad), std::invalid_argument) << bad.dump();
        EXPECT_EQ(c.get(), 3 << 20);
        // The limits belong to the client and outlast this test, and clearing the registry does
        // not restore them.
        c.reset(c.defaultBytes);
    }
    SettingsRegistry::Clear();
}

}  // namespace
