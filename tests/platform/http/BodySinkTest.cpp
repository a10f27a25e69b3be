// Body sinks and start gates of the HTTP client, against an in-process server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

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

// Records what the client hands it; can refuse at Begin or throw at Write.
struct RecordingSink : BodySink {
    // Set before the request is sent and left alone afterwards, so Write can read it without
    // taking the mutex.
    enum class Fault { None, RefuseBegin, ThrowInWrite } fault = Fault::None;
    // Guards the counters and the body, since the client calls the sink on its network side while
    // the test runs on the main thread.
    std::mutex mutex;
    int prepares = 0, begins = 0, ends = 0, status = 0;
    // Stays -1 until Begin runs, then holds the number of Prepare calls seen by that moment. A
    // value of 1 therefore proves that Prepare came before Begin, which the final counts alone
    // would not show.
    int preparesAtBegin = -1;
    bool complete = false;
    std::string body;

    void Prepare() noexcept override {
        std::lock_guard lock(mutex);
        ++prepares;
    }
    bool Begin(int s, std::int64_t) override {
        std::lock_guard lock(mutex);
        preparesAtBegin = prepares;
        ++begins;
        status = s;
        // The call is counted even when it refuses, so the refusing case expects one begin.
        return fault != Fault::RefuseBegin;
    }
    bool Write(const char* data, std::size_t size) override {
        // Throws before anything is appended, so the body stays empty in the throwing case.
        if (fault == Fault::ThrowInWrite) throw std::runtime_error("disk gone");
        std::lock_guard lock(mutex);
        body.append(data, size);
        return true;
    }
    void End(bool c) override {
        std::lock_guard lock(mutex);
        ++ends;
        complete = c;
    }
    std::string ErrorText() const override { return "sink says no"; }
};

// Answers Later to its first piece, then takes everything; notes each piece offered.
struct PausingSink : RecordingSink {
    std::function<void()> resume;
    std::atomic<bool> paused{false};
    std::vector<std::string> offered;  // network thread, read once the request is done

    void SetResume(std::function<void()> f) override { resume = std::move(f); }
    Take Offer(const char* data, std::size_t size) override {
        offered.emplace_back(data, size);
        if (!paused.exchange(true)) return Take::Later;
        return Write(data, size) ? Take::Taken : Take::Refused;
    }
};

class BodySinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThread::Clear();
        const std::string big(64 * 1024, 'b');
        http.Server().Get("/ok",
                          [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        http.Server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        http.Server().Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("broken", "text/plain");
        });
        http.Server().Get("/chunked", [big](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [big](size_t offset, httplib::DataSink& sink) {
                if (offset >= big.size()) {
                    sink.done();
                    return true;
                }
                sink.write(big.data() + offset, 4096);
                return true;
            });
        });
        http.Server().Get("/counted", [](const httplib::Request&, httplib::Response& res) {
            std::string body(200 * 1024, '\0');
            for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
            res.set_content(body, "application/octet-stream");
        });
        http.Server().Get(R"(/log/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            served.push_back(req.matches[1]);
            res.set_content("x", "text/plain");
        });
        http.Start();
    }
    void TearDown() override {
        HttpClient::Shutdown();
        MainThread::RunPending();
        HttpClient::SetMaxResponseBytes(HttpClient::kDefaultMaxResponseBytes);
    }
    std::vector<std::string> Served() {
        std::lock_guard lock(mutex);
        return served;
    }

    // What the routes use comes before the server, which waits for its connection threads.
    std::mutex mutex;
    std::vector<std::string> served;
    HttplibServer http;
};

TEST_F(BodySinkTest, SinkTakesSuccessfulBodiesAndEndsOnceBeforeTheRequest) {
    HttpClient::SetMaxResponseBytes(1000);  // a sink's body is not held: the limit does not apply
    // The 65536-byte /chunked body is far over the limit of 1000, so its first case fails if sink
    // bodies are counted. The /fail case shows the split by status: a 500 never reaches Begin, its
    // body goes to the response instead, and the sink still gets one End with false.
    const struct {
        const char* path;
        RecordingSink::Fault fault;
        RequestState state;
        int begins;
        bool complete;
        std::string sunk;      // what the sink received
        std::string response;  // the response's own body
    } cases[] = {
        {"/ok", RecordingSink::Fault::None, RequestState::Finished, 1, true, "hello", ""},
        {"/empty", RecordingSink::Fault::None, RequestState::Finished, 1, true, "", ""},
        {"/chunked", RecordingSink::Fault::None, RequestState::Finished, 1, true, std::string(64 * 1024, 'b'), ""},
        {"/fail", RecordingSink::Fault::None, RequestState::Finished, 0, false, "", "broken"},
        {"/ok", RecordingSink::Fault::RefuseBegin, RequestState::Error, 1, false, "", ""},
        {"/chunked", RecordingSink::Fault::ThrowInWrite, RequestState::Error, 1, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto sink = std::make_shared<RecordingSink>();
        sink->fault = c.fault;
        auto request = HttpRequest::Create(HttpMethod::Get, http.Url(c.path));
        request->SetBodySink(sink);
        // Starts at -1 so that a callback that never ran differs from one that ran before the sink
        // had ended, which would record 0.
        int endsSeenAtDone = -1;
        request->OnDone([&](HttpRequest&) { endsSeenAtDone = sink->ends; });
        ASSERT_TRUE(request->Send());
        ASSERT_TRUE(PumpUntil([&] { return request->IsDone(); }));
        EXPECT_EQ(request->State(), c.state) << request->ErrorText();
        EXPECT_EQ(endsSeenAtDone, 1) << "the sink has ended once when the request's end arrives";
        EXPECT_EQ(sink->begins, c.begins);
        EXPECT_EQ(sink->complete, c.complete);
        // Compared inside EXPECT_TRUE, so a mismatch does not print 64 KiB of text.
        EXPECT_TRUE(sink->body == c.sunk);
        if (c.state == RequestState::Finished) {
            EXPECT_EQ(request->Response()->Bytes(), c.response);
        } else if (c.fault == RecordingSink::Fault::RefuseBegin) {
            EXPECT_EQ(request->ErrorText(), "sink says no");
        } else {
            // The exception's text is searched for rather than compared whole, as the client may
            // put its own words around it.
            EXPECT_NE(request->ErrorText().find("disk gone"), std::string::npos) << request->ErrorText();
        }
    }
}

// Opens `gate` once its request's body is complete, as a chained download does.
struct OpeningSink : RecordingSink {
    std::shared_ptr<RequestGate> gate;
    void End(bool c) override {
        // The base records the end before the gate opens, so the counters are up to date by the
        // time the next request can start. A failed body leaves the gate closed.
        RecordingSink::End(c);
        if (c) gate->Open();
    }
};

// The parts share one server log, so Served() grows from part to part and its order is the order
// in which requests reached the wire.
TEST_F(BodySinkTest, GatedRequestWaitsWithoutAConnectionUntilItsGateOpens) {
    // Opened from the main thread.
    auto gate = std::make_shared<RequestGate>();
    auto held = HttpRequest::Create(HttpMethod::Get, http.Url("/log/held"));
    auto heldSink = std::make_shared<RecordingSink>();
    held->SetBodySink(heldSink);
    held->SetGate(gate);
    // Sent before `other` but served after it: a request behind a closed gate does not hold up
    // those sent later.
    ASSERT_TRUE(held->Send());
    auto other = HttpRequest::Create(HttpMethod::Get, http.Url("/log/other"));
    ASSERT_TRUE(other->Send());
    ASSERT_TRUE(PumpUntil([&] { return other->IsDone(); }));
    // Gives a request that wrongly ignored its gate time to reach the server and show up in the
    // log.
    std::this_thread::sleep_for(50ms);
    MainThread::RunPending();
    EXPECT_EQ(Served(), std::vector<std::string>{"other"}) << "a closed gate keeps its request off the wire";
    EXPECT_EQ(held->State(), RequestState::Queued);
    gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return held->IsDone(); }));
    EXPECT_EQ(held->State(), RequestState::Finished);
    // Its sink was given the chance to prepare while it waited, once, before its body.
    EXPECT_EQ(heldSink->prepares, 1);
    EXPECT_EQ(heldSink->preparesAtBegin, 1);

    // Its time limit runs from its start, not from the send: a wait behind the gate longer
    // than the limit does not time it out (the client sets its transfer up ahead meanwhile).
    auto late = HttpRequest::Create(HttpMethod::Get, http.Url("/log/late"));
    auto lateGate = std::make_shared<RequestGate>();
    late->SetGate(lateGate);
    late->SetTimeout(200ms);
    ASSERT_TRUE(late->Send());
    // Twice the 200ms limit, so a clock started by Send would have run out while the gate was
    // still closed.
    std::this_thread::sleep_for(400ms);
    MainThread::RunPending();
    EXPECT_EQ(late->State(), RequestState::Queued);
    lateGate->Open();
    ASSERT_TRUE(PumpUntil([&] { return late->IsDone(); }));
    EXPECT_EQ(late->State(), RequestState::Finished);

    // Opened by the sink of the request before, on the network side; sent in reverse order.
    auto first = HttpRequest::Create(HttpMethod::Get, http.Url("/log/first"));
    auto second = HttpRequest::Create(HttpMethod::Get, http.Url("/log/second"));
    auto sink = std::make_shared<OpeningSink>();
    sink->gate = std::make_shared<RequestGate>();
    first->SetBodySink(sink);
    second->SetGate(sink->gate);
    // With the gate ignored, `second` could reach the server first; the log below has to show
    // `first` before it.
    ASSERT_TRUE(second->Send());
    ASSERT_TRUE(first->Send());
    ASSERT_TRUE(PumpUntil([&] { return second->IsDone(); }));
    EXPECT_EQ(second->State(), RequestState::Finished);
    EXPECT_EQ(Served(), (std::vector<std::string>{"other", "held", "late", "first", "second"}));

    // A gated request can be aborted; its sink is told.
    auto never = HttpRequest::Create(HttpMethod::Get, http.Url("/log/never"));
    auto neverSink = std::make_shared<RecordingSink>();
    never->SetBodySink(neverSink);
    // The test keeps no pointer to this gate and nothing here opens it, so only the abort can end
    // the request.
    never->SetGate(std::make_shared<RequestGate>());
    ASSERT_TRUE(never->Send());
    never->Abort();
    ASSERT_TRUE(PumpUntil([&] { return never->IsDone(); }));
    EXPECT_EQ(never->State(), RequestState::Aborted);
    EXPECT_EQ(neverSink->ends, 1);
    // End comes without a Begin here, so a sink must not rely on having begun when it is ended.
    EXPECT_EQ(neverSink->begins, 0);
}

// A sink that answers Later pauses its own transfer only: the others go on meanwhile, and the
// same piece comes again once the sink resumes it (from another thread).
TEST_F(BodySinkTest, APausedBodyLetsTheOthersGoOnAndComesAgainOnItsResume) {
    std::string counted(200 * 1024, '\0');
    for (std::size_t i = 0; i < counted.size(); ++i) counted[i] = static_cast<char>(i % 251);
    auto pausing = std::make_shared<PausingSink>();
    auto slow = HttpRequest::Create(HttpMethod::Get, http.Url("/counted"));
    slow->SetBodySink(pausing);
    ASSERT_TRUE(slow->Send());
    ASSERT_TRUE(PumpUntil([&] { return pausing->paused.load(); }));

    auto other = HttpRequest::Create(HttpMethod::Get, http.Url("/log/other"));
    auto otherSink = std::make_shared<RecordingSink>();
    other->SetBodySink(otherSink);
    ASSERT_TRUE(other->Send());
    ASSERT_TRUE(PumpUntil([&] { return other->IsDone(); }));
    EXPECT_EQ(other->State(), RequestState::Finished);
    EXPECT_EQ(otherSink->body, "x");
    std::this_thread::sleep_for(50ms);
    MainThread::RunPending();
    EXPECT_FALSE(slow->IsDone()) << "a paused transfer went on without its resume";
    EXPECT_EQ(pausing->offered.size(), 1u);

    ASSERT_TRUE(pausing->resume);
    std::thread([resume = pausing->resume] { resume(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return slow->IsDone(); }));
    EXPECT_EQ(slow->State(), RequestState::Finished) << slow->ErrorText();
    EXPECT_TRUE(pausing->complete);
    ASSERT_GE(pausing->offered.size(), 2u);
    const std::string& first = pausing->offered[0];
    const std::string& again = pausing->offered[1];
    EXPECT_TRUE(first.starts_with(again) || again.starts_with(first)) << "the paused piece did not come again first";
    EXPECT_TRUE(pausing->body == counted) << "the body is not the one sent, in order";
    pausing->resume();  // after the end: nothing happens
}

// The client's lanes (network threads of their own) still behave as one client: a gate opened
// on one lane's thread starts a request waiting on the other, a transfer running on one lane
// takes a slot of MaxActiveTransfers from the other, and InFlight, Abort and Shutdown reach
// requests on either lane.
TEST_F(BodySinkTest, RequestsOnTwoLanesShareGatesSlotsAndShutdown) {
    struct Crossing {
        int from, to;
    };
    for (const Crossing c : {Crossing{0, 1}, Crossing{1, 0}}) {
        SCOPED_TRACE("gate opened on lane " + std::to_string(c.from) + " for lane " + std::to_string(c.to));
        auto first = HttpRequest::Create(HttpMethod::Get, http.Url("/log/first"));
        auto second = HttpRequest::Create(HttpMethod::Get, http.Url("/log/second"));
        auto sink = std::make_shared<OpeningSink>();
        sink->gate = std::make_shared<RequestGate>();
        first->SetBodySink(sink);
        first->SetLane(c.from);
        second->SetGate(sink->gate);
        second->SetLane(c.to);
        ASSERT_TRUE(second->Send());
        ASSERT_TRUE(first->Send());
        ASSERT_TRUE(PumpUntil([&] { return second->IsDone(); }, 5s));
        EXPECT_EQ(second->State(), RequestState::Finished);
    }

    // One slot: a transfer paused on lane 0 holds it, so a request on lane 1 stays queued.
    HttpClient::SetMaxActiveTransfers(1);
    auto pausing = std::make_shared<PausingSink>();
    auto slow = HttpRequest::Create(HttpMethod::Get, http.Url("/counted"));
    slow->SetBodySink(pausing);
    ASSERT_TRUE(slow->Send());
    ASSERT_TRUE(PumpUntil([&] { return pausing->paused.load(); }));
    auto waiting = HttpRequest::Create(HttpMethod::Get, http.Url("/log/waiting"));
    waiting->SetLane(1);
    ASSERT_TRUE(waiting->Send());
    std::this_thread::sleep_for(100ms);
    MainThread::RunPending();
    EXPECT_EQ(waiting->State(), RequestState::Queued) << "two transfers ran at once with one slot";
    EXPECT_EQ(HttpClient::InFlight(), 2);
    std::thread([resume = pausing->resume] { resume(); }).join();
    // The slot freed on lane 0 wakes lane 1.
    ASSERT_TRUE(PumpUntil([&] { return waiting->IsDone() && slow->IsDone(); }, 5s));
    EXPECT_EQ(waiting->State(), RequestState::Finished);
    EXPECT_EQ(slow->State(), RequestState::Finished);
    HttpClient::SetMaxActiveTransfers(8);

    // Abort and Shutdown reach requests on lane 1.
    auto aborted = HttpRequest::Create(HttpMethod::Get, http.Url("/log/aborted"));
    aborted->SetGate(std::make_shared<RequestGate>());
    aborted->SetLane(1);
    auto stopped = HttpRequest::Create(HttpMethod::Get, http.Url("/log/stopped"));
    stopped->SetGate(std::make_shared<RequestGate>());
    stopped->SetLane(1);
    ASSERT_TRUE(aborted->Send());
    ASSERT_TRUE(stopped->Send());
    EXPECT_EQ(HttpClient::InFlight(), 2);
    aborted->Abort();
    ASSERT_TRUE(PumpUntil([&] { return aborted->IsDone(); }, 5s));
    EXPECT_EQ(aborted->State(), RequestState::Aborted);
    HttpClient::Shutdown();
    MainThread::RunPending();
    EXPECT_EQ(stopped->State(), RequestState::Aborted);
    EXPECT_EQ(HttpClient::InFlight(), 0);
    const std::vector<std::string> log = Served();
    EXPECT_EQ(std::count(log.begin(), log.end(), "aborted") + std::count(log.begin(), log.end(), "stopped"), 0);
}

}  // namespace
