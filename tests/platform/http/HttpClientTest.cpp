// The HTTP client against real servers on loopback: an in-process server, raw sockets that
// record or misbehave on the wire, nginx (keep-alive, "Host" routing) and tinyproxy.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "HttplibServer.h"
#include "LocalServers.h"
#include "platform/engine/MainThread.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpRequest.h"

using namespace brimble::http;
using namespace brimble::testing;
using namespace std::chrono_literals;
using brimble::engine::MainThread;

namespace {

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { MainThread::Clear(); }
    void TearDown() override {
        HttpClient::Shutdown();
        MainThread::RunPending();
        HttpClient::ClearGlobalProxy();
        HttpClient::SetMaxResponseBytes(HttpClient::kDefaultMaxResponseBytes);
        HttpClient::SetMemoryBudget(HttpClient::kDefaultMemoryBudget);
        HttpClient::SetMaxActiveTransfers(8);
        HttpClient::SetDefaultConnectTimeout(20s);
    }

    // Sends the request and runs frames until it has ended; counts its end callbacks.
    std::shared_ptr<HttpRequest> Run(std::shared_ptr<HttpRequest> request) {
        // The counter is shared with the callback rather than captured by reference, so a callback
        // that ran after this function had returned would still have a valid counter.
        auto calls = std::make_shared<int>(0);
        request->OnDone([calls](HttpRequest&) { ++*calls; });
        // Only expects Send to accept the request; how the request ended is left to the caller,
        // because many tests want it to fail.
        EXPECT_TRUE(request->Send());
        EXPECT_TRUE(PumpUntil([&] { return request->IsDone(); })) << request->Uri();
        // A few more rounds: a second end would show up here.
        for (int i = 0; i < 3; ++i) MainThread::RunPending();
        EXPECT_EQ(*calls, 1) << request->Uri();
        return request;
    }

    std::shared_ptr<HttpRequest> Get(const std::string& uri) { return Run(HttpRequest::Create(HttpMethod::Get, uri)); }

    static std::string Url(int port, const std::string& path = "/") {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
};

TEST_F(HttpClientTest, StatusCodesBodiesAndSuccessFlag) {
    HttplibServer http;
    http.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        // The three escaped bytes are one character in UTF-8. They must come through unchanged
        // both as raw bytes and as text.
        res.set_content("hello \xE4\xBD\xA0", "text/plain; charset=utf-8");
    });
    http.Server().Get("/binary", [](const httplib::Request&, httplib::Response& res) {
        // The length is given because the data starts with a zero byte: built from the literal
        // alone, the string would be empty.
        res.set_content(std::string("\x00\xFF\x01", 3), "application/octet-stream");
    });
    http.Server().Get("/cached", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
    http.Server().Get("/created", [](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_content("made", "text/plain");
    });
    http.Server().Get("/fail", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("broken", "text/plain");
    });
    http.Start();

    // The status decides IsSuccess, not the state: a 404 or 500 still ends in Finished, with a
    // response and no error text. 304 counts as success. A body of "*" is not compared, since the
    // server itself words the page for the path that has no route.
    const struct {
        std::string path;
        int status;
        bool success;
        std::string body;
    } cases[] = {
        {"/ok", 200, true, "hello \xE4\xBD\xA0"},
        {"/binary", 200, true, std::string("\x00\xFF\x01", 3)},
        {"/cached", 304, true, ""},
        {"/created", 201, true, "made"},
        {"/missing", 404, false, "*"},
        {"/fail", 500, false, "broken"},
    };
    for (const auto& c : cases) {
        auto request = Get(http.Url(c.path));
        ASSERT_EQ(request->State(), RequestState::Finished) << c.path << ": " << request->ErrorText();
        ASSERT_NE(request->Response(), nullptr);
        EXPECT_EQ(request->Response()->StatusCode(), c.status) << c.path;
        EXPECT_EQ(request->Response()->IsSuccess(), c.success) << c.path;
        if (c.body != "*") {
            EXPECT_EQ(request->Response()->Bytes(), c.body) << c.path;
        }
        EXPECT_TRUE(request->ErrorText().empty());
    }
    auto ok = Get(http.Url("/ok"));
    EXPECT_EQ(ok->Response()->DataAsText(), "hello \xE4\xBD\xA0");
    // Asked for in lower case on purpose: header names are matched whatever their case.
    EXPECT_EQ(ok->Response()->GetHeader("content-type"), "text/plain; charset=utf-8");
}

TEST_F(HttpClientTest, EveryMethodCarriesItsFieldsAsAFormBody) {
    RecordingServer wire;
    const struct {
        HttpMethod method;
        const char* verb;
    } methods[] = {{HttpMethod::Get, "GET"},     {HttpMethod::Head, "HEAD"},      {HttpMethod::Post, "POST"},
                   {HttpMethod::Put, "PUT"},     {HttpMethod::Delete, "DELETE"},  {HttpMethod::Patch, "PATCH"},
                   {HttpMethod::Merge, "MERGE"}, {HttpMethod::Options, "OPTIONS"}};
    for (const auto& m : methods) {
        auto request = HttpRequest::Create(m.method, Url(wire.server.Port(), "/form?q=1"));
        request->AddField("m", "Q+/w==");
        request->AddField("b", "two words");
        Run(request);
        EXPECT_EQ(request->State(), RequestState::Finished) << m.verb << ": " << request->ErrorText();
        RawRequest got = wire.Last();
        EXPECT_EQ(got.requestLine, std::string(m.verb) + " /form?q=1 HTTP/1.1");
        EXPECT_EQ(got.body, "m=Q%2B%2Fw%3D%3D&b=two+words") << m.verb;
        EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded") << m.verb;
        EXPECT_EQ(got.Header("Expect"), "") << m.verb;
    }
    // Without fields a GET has no body at all.
    Run(HttpRequest::Create(HttpMethod::Get, Url(wire.server.Port(), "/plain")));
    EXPECT_EQ(wire.Last().requestLine, "GET /plain HTTP/1.1");
    EXPECT_EQ(wire.Last().Header("Content-Length"), "");
    EXPECT_EQ(wire.Last().Header("Content-Type"), "");
}

TEST_F(HttpClientTest, HeadersGoOutInOrderAndHostReplacesTheDerivedOne) {
    RecordingServer wire;
    auto request = HttpRequest::Create(HttpMethod::Get, Url(wire.server.Port(), "/h"));
    request->AddHeader("Mac", "00:11:22");
    request->AddHeader("Host", "gate.example.test");
    request->AddHeader("X-Empty", "");
    request->AddHeader("X-Last", "z");
    Run(request);
    ASSERT_EQ(request->State(), RequestState::Finished);
    RawRequest got = wire.Last();
    int hosts = 0;
    // Counts the name in any letter case, each match adding 1, so a derived Host header sent next
    // to the given one would make 2.
    for (const auto& header : got.headers) hosts += strcasecmp(header.first.c_str(), "Host") == 0;
    EXPECT_EQ(hosts, 1);
    EXPECT_EQ(got.Header("Host"), "gate.example.test");
    EXPECT_EQ(got.Header("Mac"), "00:11:22");
    EXPECT_EQ(got.Header("X-Last"), "z");
    // Our own headers keep the order they were added in.
    auto pos = [&](const char* n) {
        for (size_t i = 0; i < got.headers.size(); ++i) {
            if (got.headers[i].first == n) return static_cast<int>(i);
        }
        return -1;
    };
    EXPECT_LT(pos("Mac"), pos("X-Empty"));
    EXPECT_LT(pos("X-Empty"), pos("X-Last"));
    EXPECT_NE(pos("X-Empty"), -1);  // sent, with an empty value
}

TEST_F(HttpClientTest, FailuresEndInError) {
    // A port nobody listens on.
    const int closedPort = RefusingLoopbackPort();
    // Accepts, reads the request, then resets the connection.
    RawServer reset([](int fd) {
        RawRequest r;
        ReadRawRequest(fd, r);
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    });
    // Answers with something that is not HTTP.
    RawServer garbage([](int fd) {
        RawRequest r;
        ReadRawRequest(fd, r);
        WriteAll(fd, "SSH-2.0-hello\r\n\r\n");
    });
    // Promises more body than it sends, then closes.
    RawServer shortBody([](int fd) {
        RawRequest r;
        ReadRawRequest(fd, r);
        WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    });
    const struct {
        const char* what;
        std::string uri;
    } cases[] = {
        {"refused", Url(closedPort)},          {"reset", Url(reset.Port())},      {"not http", Url(garbage.Port())},
        {"short body", Url(shortBody.Port())}, {"invalid uri", "no-scheme/path"}, {"unsupported scheme", "ftp://127.0.0.1/"},
    };
    for (const auto& c : cases) {
        auto request = Get(c.uri);
        EXPECT_EQ(request->State(), RequestState::Error) << c.what;
        EXPECT_EQ(request->Response(), nullptr) << c.what;
        EXPECT_FALSE(request->ErrorText().empty()) << c.what;
    }
}

TEST_F(HttpClientTest, HeaderWithLineBreakIsRefusedBeforeAnythingIsSent) {
    RecordingServer wire;
    // If sent as they are, the first value would put "Injected: 1" on a line of its own and the
    // second name would break its header in two. An empty name is no header, and "A:B" would be
    // read as header "A" with the value "B: v".
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"X-Evil", "a\r\nInjected: 1"}, {"Bad\nName", "v"}, {"", "v"}, {"A:B", "v"}}) {
        auto request = HttpRequest::Create(HttpMethod::Get, Url(wire.server.Port()));
        request->AddHeader(name, value);
        Run(request);
        EXPECT_EQ(request->State(), RequestState::Error) << name;
    }
    // Counts connections rather than requests: the check has to come before the client even
    // connects.
    EXPECT_EQ(wire.server.Connections(), 0);
}

TEST_F(HttpClientTest, BodyOverTheLimitIsAnErrorNotACrash) {
    // Declared before the server: a connection thread may still be writing a refused answer
    // when the test ends, and the server's end waits for it.
    const std::string big(64 * 1024, 'x');
    HttplibServer http;
    http.Server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    http.Server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= big.size()) {
                sink.done();
                return true;
            }
            sink.write(big.data() + offset, 4096);
            return true;
        });
    });
    http.Start();
    HttpClient::SetMaxResponseBytes(10000);
    for (const char* path : {"/sized", "/chunked"}) {
        auto request = Get(http.Url(path));
        EXPECT_EQ(request->State(), RequestState::Error) << path;
        EXPECT_NE(request->ErrorText().find("10000"), std::string::npos) << request->ErrorText();
    }
    HttpClient::SetMaxResponseBytes(big.size());
    EXPECT_EQ(Get(http.Url("/sized"))->Response()->Bytes().size(), big.size());  // exactly the limit fits
}

// Answers held in memory share one budget: a body that does not fit beside those still held
// ends its own request in Error (announced or not), and the share comes back when the
// response holding it goes.
TEST_F(HttpClientTest, AnswersHeldAtOnceStayWithinTheMemoryBudget) {
    // Declared before the server: a connection thread may still be writing a refused answer
    // when the test ends, and the server's end waits for it.
    const std::string body(600 * 1024, 'x');
    HttplibServer http;
    http.Server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    http.Server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            sink.write(body.data() + offset, 4096);
            return true;
        });
    });
    http.Start();
    HttpClient::SetMemoryBudget(1 << 20);
    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        auto first = Get(http.Url(path));
        ASSERT_EQ(first->State(), RequestState::Finished) << first->ErrorText();
        EXPECT_EQ(first->Response()->Bytes().size(), body.size());
        EXPECT_GE(HttpClient::HeldAnswerBytes(), static_cast<std::int64_t>(body.size()));
        auto second = Get(http.Url(path));
        EXPECT_EQ(second->State(), RequestState::Error);
        EXPECT_NE(second->ErrorText().find("1048576 bytes the client holds for all answers at once"), std::string::npos)
            << second->ErrorText();
        EXPECT_EQ(first->Response()->Bytes(), body) << "the answer held is not disturbed";
        first.reset();
        EXPECT_EQ(HttpClient::HeldAnswerBytes(), 0);
        auto third = Get(http.Url(path));
        EXPECT_EQ(third->State(), RequestState::Finished) << third->ErrorText();
    }
}

TEST_F(HttpClientTest, SlowAnswerEndsInTimedOut) {
    Latch release;
    HttplibServer http;
    http.HoldRoute("/slow", release, "late");
    http.Start();
    auto request = HttpRequest::Create(HttpMethod::Get, http.Url("/slow"));
    // The server accepts the connection and then holds its answer, so the state is TimedOut and
    // not ConnectionTimedOut.
    request->SetTimeout(300ms);
    Run(request);
    EXPECT_EQ(request->State(), RequestState::TimedOut) << request->ErrorText();
    EXPECT_EQ(request->Response(), nullptr);
    // The held handler is let go before the server is destroyed at the end of the test.
    release.Release();
}

// A listening socket whose accept queue is full drops further connection attempts, so the
// client never gets a connection.
TEST_F(HttpClientTest, NoConnectionInTimeEndsInConnectionTimedOut) {
    FullBacklog backlog;
    if (!backlog.Full())
        GTEST_SKIP() << "could not fill a listening socket's accept queue on this machine, so no "
                        "connection time-out can be arranged";
    const std::string uri = "http://" + backlog.Address() + "/";
    // The total limit bounds the connection too.
    auto whole = HttpRequest::Create(HttpMethod::Get, uri);
    // No connect limit is set on this request, so the 400ms for the whole request run out first.
    // The state still names the connection, because that is the stage the time ran out in.
    whole->SetTimeout(400ms);
    Run(whole);
    EXPECT_EQ(whole->State(), RequestState::ConnectionTimedOut) << whole->ErrorText();
    // A connect limit shorter than the total limit.
    auto connect = HttpRequest::Create(HttpMethod::Get, uri);
    connect->SetTimeout(20s);
    // Far below the 20s total, so here the connect limit is the one that ends the request.
    connect->SetConnectTimeout(300ms);
    Run(connect);
    EXPECT_EQ(connect->State(), RequestState::ConnectionTimedOut) << connect->ErrorText();
    EXPECT_EQ(connect->Response(), nullptr);
}

TEST_F(HttpClientTest, AbortEndsTheRequestOnceWhateverItsStage) {
    Latch release;
    HttplibServer http;
    http.HoldRoute("/hold", release, "x");
    http.Start();

    // Never sent.
    auto unsent = HttpRequest::Create(HttpMethod::Get, http.Url("/hold"));
    int unsentCalls = 0;
    unsent->OnDone([&](HttpRequest&) { ++unsentCalls; });
    // An abort before Send is final: Send then returns false and no connection is made, but the
    // end callback still runs, once, when the main thread pumps its queue.
    unsent->Abort();
    EXPECT_FALSE(unsent->Send());
    PumpUntil([&] { return unsent->IsDone(); });
    EXPECT_EQ(unsent->State(), RequestState::Aborted);

    // In progress, and one waiting behind it in the queue.
    HttpClient::SetMaxActiveTransfers(1);
    auto running = HttpRequest::Create(HttpMethod::Get, http.Url("/hold"));
    auto queued = HttpRequest::Create(HttpMethod::Get, http.Url("/hold"));
    int calls = 0;
    running->OnDone([&](HttpRequest&) { ++calls; });
    queued->OnDone([&](HttpRequest&) { ++calls; });
    running->Send();
    queued->Send();
    // Only when the first request is in progress is the slot known to be taken, which makes the
    // Queued state below certain.
    ASSERT_TRUE(PumpUntil([&] { return running->State() == RequestState::Processing; }));
    EXPECT_EQ(queued->State(), RequestState::Queued);
    // The waiting request is aborted first. In the other order the freed slot could let it start
    // before its own abort arrived.
    queued->Abort();
    running->Abort();
    running->Abort();  // twice is harmless
    ASSERT_TRUE(PumpUntil([&] { return running->IsDone() && queued->IsDone(); }));
    // Extra rounds give a second end the chance to show up. Two calls are right: one for each
    // request, in spite of the double abort.
    for (int i = 0; i < 3; ++i) MainThread::RunPending();
    EXPECT_EQ(running->State(), RequestState::Aborted);
    EXPECT_EQ(queued->State(), RequestState::Aborted);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(unsentCalls, 1);
    release.Release();
}

TEST_F(HttpClientTest, ShutdownAbortsWhatIsInFlight) {
    Latch release;
    HttplibServer http;
    http.HoldRoute("/hold", release, "x");
    // Routes are all added before the server starts: its route table is not safe to change
    // while a connection thread reads it.
    http.Server().Get("/again", [](const httplib::Request&, httplib::Response& res) { res.set_content("y", "text/plain"); });
    http.Start();
    auto request = HttpRequest::Create(HttpMethod::Get, http.Url("/hold"));
    int calls = 0;
    request->OnDone([&](HttpRequest&) { ++calls; });
    request->Send();
    // Waits until the transfer is really under way, so Shutdown has to break off a live connection
    // and not just empty the queue.
    ASSERT_TRUE(PumpUntil([&] { return request->State() == RequestState::Processing; }));
    HttpClient::Shutdown();
    PumpUntil([&] { return request->IsDone(); });
    EXPECT_EQ(request->State(), RequestState::Aborted);
    EXPECT_EQ(calls, 1);
    // Checked while the server still holds its answer, so the count dropped because of the
    // shutdown and not because the transfer finished.
    EXPECT_EQ(HttpClient::InFlight(), 0);
    release.Release();
    // The client starts again on the next request.
    EXPECT_EQ(Get(http.Url("/again"))->State(), RequestState::Finished);
}

TEST_F(HttpClientTest, ProgressArrivesOnTheMainThreadBeforeTheEnd) {
    const std::string body(3 << 20, 'p');
    HttplibServer http;
    http.Server().Get(
        "/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
    http.Start();
    const auto mainThread = std::this_thread::get_id();
    auto request = HttpRequest::Create(HttpMethod::Get, http.Url("/big"));
    request->SetTag(std::string("files/big.bin"));
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    bool ended = false, progressAfterEnd = false, offThread = false;
    request->SetProgressCallback([&](HttpRequest& r, std::int64_t received, std::int64_t total) {
        if (ended) progressAfterEnd = true;
        if (std::this_thread::get_id() != mainThread) offThread = true;
        EXPECT_EQ(r.TagText(), "files/big.bin");
        reports.emplace_back(received, total);
    });
    request->OnDone([&](HttpRequest&) {
        ended = true;
        if (std::this_thread::get_id() != mainThread) offThread = true;
    });
    Run(request);
    ASSERT_EQ(request->State(), RequestState::Finished);
    ASSERT_FALSE(reports.empty());
    EXPECT_FALSE(progressAfterEnd);
    EXPECT_FALSE(offThread);
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(reports.back().first, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(reports.back().second, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(request->Response()->Bytes().size(), body.size());
    EXPECT_FALSE(request->HasProgressCallback());  // released at the end
}

TEST_F(HttpClientTest, QueuedRequestsStartByPriority) {
    Latch release;
    std::mutex arrivedMutex;
    std::vector<std::string> arrived;
    RawServer server([&](int fd) {
        RawRequest r;
        if (!ReadRawRequest(fd, r)) return;
        {
            std::lock_guard lock(arrivedMutex);
            arrived.push_back(r.requestLine);
        }
        if (r.requestLine.find("/first") != std::string::npos) release.Wait();
        WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    HttpClient::SetMaxActiveTransfers(1);
    auto first = HttpRequest::Create(HttpMethod::Get, Url(server.Port(), "/first"));
    first->Send();
    ASSERT_TRUE(PumpUntil([&] { return first->State() == RequestState::Processing; }));
    std::vector<std::shared_ptr<HttpRequest>> rest;
    for (auto [path, priority] :
         std::vector<std::pair<std::string, int>>{{"/low", -1}, {"/mid-a", 0}, {"/high", 5}, {"/mid-b", 0}}) {
        auto r = HttpRequest::Create(HttpMethod::Get, Url(server.Port(), path));
        r->SetPriority(priority);
        r->Send();
        rest.push_back(r);
    }
    release.Release();
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& r : rest)
            if (!r->IsDone()) return false;
        return first->IsDone();
    }));
    std::lock_guard lock(arrivedMutex);
    EXPECT_EQ(arrived, (std::vector<std::string>{"GET /first HTTP/1.1", "GET /high HTTP/1.1", "GET /mid-a HTTP/1.1",
                                                 "GET /mid-b HTTP/1.1", "GET /low HTTP/1.1"}));
}

// --- nginx: keep-alive and virtual hosts chosen by "Host" ---

class HttpClientNginxTest : public HttpClientTest {
protected:
    // All three servers listen on the same address and port, so only the Host header can choose
    // between them, and a name that matches neither goes to the default one. The log line has four
    // fields parted by spaces, which the reuse test reads back in that order. The high
    // keepalive_requests keeps nginx from closing a connection for having served too many.
    static std::unique_ptr<Nginx> StartNginx() {
        auto nginx = std::make_unique<Nginx>(
            "  log_format conn '$connection $connection_requests $host $request_uri';\n"
            "  access_log @ROOT@/access.log conn;\n"
            "  keepalive_requests 10000;\n"
            "  server { listen 127.0.0.1:@PORT@ default_server; server_name _;\n"
            "           location / { return 200 'default'; } }\n"
            "  server { listen 127.0.0.1:@PORT@; server_name alpha.test;\n"
            "           location / { return 200 'alpha'; } }\n"
            "  server { listen 127.0.0.1:@PORT@; server_name beta.test;\n"
            "           location / { return 200 'beta'; } }\n");
        return nginx;
    }
};

TEST_F(HttpClientNginxTest, SequentialRequestsReuseOneConnection) {
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->Ok()) << nginx->Error();
    for (int i = 0; i < 5; ++i) {
        auto request = Get(Url(nginx->Port(), "/n" + std::to_string(i)));
        ASSERT_EQ(request->State(), RequestState::Finished) << request->ErrorText();
    }
    std::string log;
    PumpUntil(
        [&] {
            log = nginx->AccessLog();
            return std::count(log.begin(), log.end(), '\n') >= 5;
        },
        5s);
    std::istringstream lines(log);
    std::set<std::string> connections;
    std::string connection, count, host, uri;
    int n = 0;
    while (lines >> connection >> count >> host >> uri) {
        connections.insert(connection);
        EXPECT_EQ(count, std::to_string(++n)) << log;
    }
    EXPECT_EQ(n, 5) << log;
    EXPECT_EQ(connections.size(), 1u) << log;
}

TEST_F(HttpClientNginxTest, HostHeaderChoosesTheVirtualHost) {
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->Ok()) << nginx->Error();
    const struct {
        const char* host;
        const char* body;
    } cases[] = {{nullptr, "default"}, {"alpha.test", "alpha"}, {"beta.test", "beta"}, {"other.test", "default"}};
    for (const auto& c : cases) {
        auto request = HttpRequest::Create(HttpMethod::Get, Url(nginx->Port(), "/"));
        if (c.host) request->AddHeader("Host", c.host);
        Run(request);
        ASSERT_EQ(request->State(), RequestState::Finished) << request->ErrorText();
        EXPECT_EQ(request->Response()->Bytes(), c.body) << (c.host ? c.host : "(none)");
    }
}

// --- tinyproxy: the global proxy setting ---

TEST_F(HttpClientTest, GlobalProxyRoutesLaterRequestsAndClearingItGoesDirect) {
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.Ok()) << proxy.Error();
    RecordingServer wire;
    wire.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    const std::string uri = Url(wire.server.Port(), "/p");
    // The proxy adds a Via header to what it passes on, so its presence at the far end shows the
    // route. This looks at the latest recorded request and therefore has to be called after each
    // one.
    auto viaProxy = [&] { return !wire.Last().Header("Via").empty(); };

    HttpClient::SetGlobalProxy("127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_EQ(Get(uri)->State(), RequestState::Finished);
    EXPECT_TRUE(viaProxy()) << "not routed through the proxy";
    // The address is accepted with a scheme as well as without one.
    HttpClient::SetGlobalProxy("http://127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_EQ(Get(uri)->Response()->Bytes(), "ok");
    EXPECT_TRUE(viaProxy());

    HttpClient::ClearGlobalProxy();
    EXPECT_EQ(HttpClient::GlobalProxy(), "");
    EXPECT_EQ(Get(uri)->State(), RequestState::Finished);
    EXPECT_FALSE(viaProxy()) << "went through the proxy after it was cleared";

    // The environment's proxy variables are never used, and its no_proxy does not bypass ours.
    const std::string envProxy = "http://127.0.0.1:" + std::to_string(proxy.Port());
    ::setenv("http_proxy", envProxy.c_str(), 1);
    ::setenv("HTTP_PROXY", envProxy.c_str(), 1);
    ::setenv("ALL_PROXY", envProxy.c_str(), 1);
    // The proxy named in the environment is running and would work, so only the missing Via header
    // shows that the variables were ignored.
    EXPECT_EQ(Get(uri)->State(), RequestState::Finished);
    EXPECT_FALSE(viaProxy()) << "picked up a proxy from the environment";
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    // no_proxy names the very host the request goes to, so a client that honoured it would connect
    // directly and leave no Via header.
    HttpClient::SetGlobalProxy("127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_EQ(Get(uri)->State(), RequestState::Finished);
    EXPECT_TRUE(viaProxy()) << "no_proxy from the environment bypassed the global proxy";
    ::unsetenv("no_proxy");
}

TEST_F(HttpClientTest, ProxySettingIsTakenWhenTheRequestIsSent) {
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.Ok()) << proxy.Error();
    RecordingServer wire;
    wire.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    // Built while no proxy is set, sent after one is: it goes through the proxy.
    auto request = HttpRequest::Create(HttpMethod::Get, Url(wire.server.Port(), "/late"));
    HttpClient::SetGlobalProxy("127.0.0.1:" + std::to_string(proxy.Port()));
    Run(request);
    EXPECT_EQ(request->State(), RequestState::Finished) << request->ErrorText();
    EXPECT_FALSE(wire.Last().Header("Via").empty());
    // A proxy that is not there: the request fails rather than going direct.
    HttpClient::SetGlobalProxy("127.0.0.1:" + std::to_string(RefusingLoopbackPort()));
    // The target server is up and would answer a direct connection, so an error here proves there
    // was no silent fallback.
    EXPECT_EQ(Get(Url(wire.server.Port(), "/x"))->State(), RequestState::Error);
}

}  // namespace
