// The fault matrix: every fault a server can produce, played by loopback peers against each
// request of the update pass and against a script's request. Each case checks the end state
// the host documents: exactly one callback or one message, no wait beyond the configured
// time-outs, nothing half-written, and the next pass converging once the fault is gone.
#include <fcntl.h>

#include <array>
#include <condition_variable>

#include "PassFixture.h"
#include "config/ServerDirectory.h"
#include "framework/NotiConst.h"
#include "framework/SocketClient.h"
#include "net/HttpManager.h"
#include "net/NetworkFetcher.h"

namespace brimble::reliability {
namespace {

using http::RequestState;

// What a request runs into: the loopback file server playing a PathFault, a port that refuses the
// connection, or a listener with a full queue where the connect never completes.
enum class Peer { Server, Refused, Backlog };

// One row of the matrix. `fault` matters only when the peer is Server; the other two peers fail
// before any path is asked for.
struct Fault {
    const char* name;
    Peer peer;
    PathFault fault;
    RequestState state;  // how a request meeting it ends
    int status;          // for a Finished request
};

// Used for each configured time-out and for the socket's connect limit. Delay and Drip must take
// longer than this, or their rows would finish normally.
constexpr int kTimeoutSeconds = 1;
// Cut's 200 KiB body stays below this, so it fails for being cut and not for its size; the
// oversized answer sends 512 KiB.
constexpr std::size_t kLimit = 256 * 1024;  // the response limit of these cases

// This helper and those after it fill PathFault by position, so they all depend on its field
// order.
PathFault Status(int code) { return {code, "", false, 0, false, 0, 0, "", -1}; }
PathFault Body(std::string bytes) { return {0, std::move(bytes), false, 0, false, 0, 0, "", -1}; }
// The body breaks off after 100 of its 200 KiB, either by a connection reset or by an ordinary
// close. Both have to end as Error, never as a short but finished answer.
PathFault Cut(bool reset) { return {0, Pattern(200 * 1024, 9), false, 100 * 1024, reset, 0, 0, "", -1}; }
// Bytes keep arriving here, so a limit on silence alone would not end the request; the limit on
// its total time has to.
PathFault Drip() { return {0, Pattern(64 * 1024, 9), false, 0, false, 100, 0, "", -1}; }
PathFault Delay() { return {0, "", false, 0, false, 0, 2500, "", -1}; }
// The client hands the 302 to the caller and does not follow it, which is why its row is Finished
// and not an error.
PathFault Redirect() { return {0, "", false, 0, false, 0, 0, "/elsewhere", -1}; }
PathFault Drop() { return {0, "", true, 0, false, 0, 0, "", -1}; }

// A row's index is the test parameter and part of the test's name. Finished means that the
// exchange completed, whatever the status, so 404 and 500 are Finished too; the caller has to look
// at the status.
const Fault kFaults[] = {
    {"refused", Peer::Refused, {}, RequestState::Error, 0},
    {"connect time-out (a full backlog)", Peer::Backlog, {}, RequestState::ConnectionTimedOut, 0},
    {"total time-out", Peer::Server, Delay(), RequestState::TimedOut, 0},
    {"404", Peer::Server, Status(404), RequestState::Finished, 404},
    {"500", Peer::Server, Status(500), RequestState::Finished, 500},
    {"garbage body", Peer::Server, Body("\xff\xfe\x00 not what was asked for|\n||x|\r\n"), RequestState::Finished, 200},
    {"wrong digest", Peer::Server, Body("other bytes"), RequestState::Finished, 200},
    {"truncated body", Peer::Server, Cut(false), RequestState::Error, 0},
    {"reset mid-body", Peer::Server, Cut(true), RequestState::Error, 0},
    {"closed without an answer", Peer::Server, Drop(), RequestState::Error, 0},
    {"slow drip", Peer::Server, Drip(), RequestState::TimedOut, 0},
    {"answer larger than the limit", Peer::Server, Body(Pattern(2 * kLimit, 8)), RequestState::Error, 0},
    {"redirect", Peer::Server, Redirect(), RequestState::Finished, 302},
};

// The faults that apply to a request (an index and an HTTP DNS answer have no digest; the
// files come from the address the index came from).
std::vector<int> Faults(bool digest = true, bool unreachable = true) {
    // Holds indices into kFaults, not copies, so that TheFault and CaseName can look up the same
    // row.
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(std::size(kFaults)); ++i) {
        // Matched by name: renaming that row would bring it back into the suites that leave it
        // out.
        if (!digest && std::string(kFaults[i].name) == "wrong digest") continue;
        if (!unreachable && kFaults[i].peer != Peer::Server) continue;
        out.push_back(i);
    }
    return out;
}

// The index keeps names unique after everything but letters and digits is dropped: row 3, "404",
// becomes "f3_404".
std::string CaseName(const ::testing::TestParamInfo<int>& info) {
    std::string name = "f" + std::to_string(info.param) + "_";
    for (const char* c = kFaults[info.param].name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

// Shortens the process-wide HTTP limits for the length of a test and puts them back afterwards.
// The script, index and file suites are aliases of this one class, so a change here reaches all of
// them, and ResolverFaults through inheritance.
class FaultMatrixTest : public PassFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        PassFixture::SetUp();
        // TearDown restores these by index, so the order here and there must agree.
        m_timeouts = {HttpManager::RequestTimeout, HttpManager::DownloadTimeout, HttpManager::FetchAddressTimeout,
                      HttpManager::TestAddressTimeout};
        HttpManager::RequestTimeout = kTimeoutSeconds;
        HttpManager::DownloadTimeout = kTimeoutSeconds;
        HttpManager::FetchAddressTimeout = kTimeoutSeconds;
        HttpManager::TestAddressTimeout = kTimeoutSeconds;
        http::HttpClient::SetMaxResponseBytes(kLimit);
    }
    void TearDown() override {
        PassFixture::TearDown();
        HttpManager::RequestTimeout = m_timeouts[0];
        HttpManager::DownloadTimeout = m_timeouts[1];
        HttpManager::FetchAddressTimeout = m_timeouts[2];
        HttpManager::TestAddressTimeout = m_timeouts[3];
        http::HttpClient::SetMaxResponseBytes(http::HttpClient::kDefaultMaxResponseBytes);
    }
    const Fault& TheFault() const { return kFaults[GetParam()]; }
    // The address a request meets the fault at; `path` gets the fault on the server.
    std::string FaultyAddress(const std::string& path) {
        // Returns host and port without a scheme. For a Server row the call also installs the
        // fault on `path`, so it has to come before the request; for the other peers the path goes
        // unused.
        const Fault& f = TheFault();
        if (f.peer == Peer::Refused) return "127.0.0.1:" + std::to_string(testing::RefusingLoopbackPort());
        if (f.peer == Peer::Backlog) return backlog.Address();
        server.Fault(path, f.fault);
        return server.Address();
    }
    // No case waits much beyond its time-out: this bounds the wait for the end state.
    bool RunBounded(const std::function<bool()>& done) {
        // Nine seconds in all. This only keeps a hung case from blocking the run; the tests make
        // their own, tighter checks of the time taken.
        return testing::RunUntil(done, std::chrono::seconds(kTimeoutSeconds + 8));
    }

    // Has to live as long as the test, because a Backlog row connects to it while the request
    // runs.
    testing::FullBacklog backlog;

private:
    std::array<std::int32_t, 4> m_timeouts{};
};

// ---------------------------------------------------------------- a script's request

using ScriptRequestFaults = FaultMatrixTest;

TEST_P(ScriptRequestFaults, EndsInOneCallbackWithTheStateOfTheFault) {
    const Fault& f = TheFault();
    // The good answer lies under the fault from the start, so clearing the fault is enough for the
    // second request to succeed.
    server.PutRaw("api", "answer");
    Start();
    auto* manager = AppFacade::Instance().GetManager<HttpManager>(ManagerName::Http);
    ASSERT_NE(manager, nullptr);
    struct Result {
        int calls = 0;
        RequestState state = RequestState::Initial;
        int status = 0;
        std::string body;
    } result;
    auto send = [&](const std::string& address) {
        // Starts each request from zero, so the call count and body checked later belong to the
        // latest request alone.
        result = {};
        manager->SendRequest(
            "proto", "http://" + address + "/api", 0, std::nullopt, std::nullopt,
            [&result](const std::string& proto, http::HttpRequest& request) {
                EXPECT_EQ(proto, "proto");
                ++result.calls;
                result.state = request.State();
                // A request that ended without an answer has no response; the status then stays 0.
                if (auto* r = request.Response()) {
                    result.status = r->StatusCode();
                    result.body = r->Bytes();
                }
            },
            0);
    };
    const auto began = std::chrono::steady_clock::now();
    send(FaultyAddress("api"));
    ASSERT_TRUE(RunBounded([&] { return result.calls > 0; })) << "no callback within the time-out";
    const auto took = std::chrono::steady_clock::now() - began;
    // The wait above stops at the first callback. These extra frames give a wrong second one time
    // to show up in the count.
    engine::Engine::Instance().StepFrames(20, 1.0f / 60);
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(http::RequestStateName(result.state), std::string(http::RequestStateName(f.state)));
    if (f.state == RequestState::Finished) {
        EXPECT_EQ(result.status, f.status);
    }
    // Four seconds for the whole request, which also holds for the slow drip that never falls
    // silent.
    EXPECT_LT(took, std::chrono::seconds(kTimeoutSeconds + 3));

    // The fault gone, the same request gets its answer.
    server.ClearFaults();
    send(server.Address());
    ASSERT_TRUE(RunBounded([&] { return result.calls > 0; }));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "answer");
}

// Every row applies here, even the wrong digest: a script's request checks none, so that row is
// simply a 200 with other bytes.
INSTANTIATE_TEST_SUITE_P(Matrix, ScriptRequestFaults, ::testing::Range(0, static_cast<int>(std::size(kFaults))), CaseName);

// ---------------------------------------------------------------- the index request

const Files kOld = {{"lua/a.lua", "a v1"}, {"lua/b.lua", "b v1"}};
// a and b change and c is new, so a pass that gets beyond the index has something to fetch for
// each of them.
const Files kNew = {{"lua/a.lua", "a v2"}, {"lua/b.lua", "b v2"}, {"lua/c.lua", "c v2"}};

using IndexRequestFaults = FaultMatrixTest;

TEST_P(IndexRequestFaults, EndsInOneDialogOrAStoredAnswerAndTheNextPassConverges) {
    const Fault& f = TheFault();
    SetUpDataFolder(kOld);
    server.Put(kNew, AppConst::LAUNCH_FILE_NAME);
    // Taken before the pass, to show later that a failed request left the stored index as it was.
    const std::string storedIndex = Data(AppConst::LAUNCH_FILE_NAME);
    ServerDirectory::ResourceAddress = FaultyAddress(AppConst::LAUNCH_FILE_NAME);
    Start();
    // A redirect is Finished too, but with 302, so it belongs with the failures and must raise the
    // dialog.
    const bool answered = f.state == RequestState::Finished && f.status == 200;
    // Waits for either ending, so a case that takes the wrong one fails in the checks below
    // instead of running into the time limit.
    ASSERT_TRUE(RunBounded([&] { return Messages(NotiConst::ERROR_MESSAGE) > 0 || Launched(); }))
        << ResourceStateName(gm->currentState());
    engine::Engine::Instance().StepFrames(20, 1.0f / 60);
    if (answered) {
        // A 200 answer is the index, however it reads: stored, its lines refused, nothing fetched.
        EXPECT_TRUE(Launched());
        EXPECT_EQ(Messages(NotiConst::ERROR_MESSAGE), 0);
        EXPECT_EQ(Data(AppConst::LAUNCH_FILE_NAME), f.fault.body);
        EXPECT_TRUE(Logged("line"));
    } else {
        EXPECT_FALSE(Launched());
        ASSERT_EQ(Messages(NotiConst::ERROR_MESSAGE), 1);
        // rfind with position 0 matches only at the start, so this tests the prefix of the message
        // and leaves the rest of its text free.
        EXPECT_EQ(messages->Last(NotiConst::ERROR_MESSAGE)->body.rfind("Resource Server:Download startup files,", 0), 0u)
            << messages->Last(NotiConst::ERROR_MESSAGE)->body;
        EXPECT_TRUE(messages->Last(NotiConst::ERROR_MESSAGE)->confirm) << "the dialog offers the retry";
        EXPECT_EQ(Data(AppConst::LAUNCH_FILE_NAME), storedIndex) << "the stored index was touched";
        EXPECT_EQ(server.Count("lua/a.lua"), 0);
    }
    // Holds on both branches: without a usable index line there is no reason to touch a file.
    for (auto& [path, bytes] : kOld) EXPECT_EQ(Data(path), bytes) << "a file changed without its index";
    EXPECT_EQ(Temporaries(data), std::vector<std::string>{});

    // The fault gone, the next start converges.
    server.ClearFaults();
    Restart();
    // The first run may have pointed at a refusing port or the full backlog, so clearing the
    // server's faults alone would not be enough.
    ServerDirectory::ResourceAddress = server.Address();
    Start();
    ASSERT_TRUE(RunBounded([&] { return Launched(); })) << ResourceStateName(gm->currentState());
    for (auto& [path, bytes] : kNew) EXPECT_EQ(Data(path), bytes) << path;
    EXPECT_EQ(Data(AppConst::LAUNCH_FILE_NAME), testing::IndexOf(kNew));
}

// An index comes with no digest to compare, so the wrong digest row is left out.
INSTANTIATE_TEST_SUITE_P(Matrix, IndexRequestFaults, ::testing::ValuesIn(Faults(false)), CaseName);

// ---------------------------------------------------------------- a file request

using FileRequestFaults = FaultMatrixTest;

TEST_P(FileRequestFaults, SkipsOrReportsTheFileOnceAndTheNextPassFetchesIt) {
    const Fault& f = TheFault();
    // The launch phase skips a failed file; the game phase, with an error function, reports it.
    for (bool gamePhase : {false, true}) {
        SCOPED_TRACE(gamePhase ? "game phase, reported" : "launch phase, skipped");
        Restart();
        // The second round must not inherit files that the first one fetched.
        fs::remove_all(data);
        if (gamePhase) {
            SetUpDataFolder({}, kOld);
            // An empty launch index gives the launch phase nothing to fetch, so the fault is first
            // met in the game phase.
            server.Put({}, AppConst::LAUNCH_FILE_NAME);
            server.Put(kNew, AppConst::GAME_FILE_NAME);
        } else {
            SetUpDataFolder(kOld);
            server.Put(kNew, AppConst::LAUNCH_FILE_NAME);
        }
        // Only the middle file fails: a.lua shows that work before the failure is kept, c.lua
        // whether the pass goes on after it.
        server.Fault("lua/b.lua", f.fault);
        // The launch round has already fetched c.lua, so the game round is compared with a
        // starting count and not with zero.
        const int cAsked = server.Count("lua/c.lua");
        Start();
        std::vector<std::string> errors;
        if (gamePhase) {
            ASSERT_TRUE(RunBounded([&] { return Launched(); }));
            auto error = std::make_shared<NativeScriptFunction>(
                [&errors](const ScriptArgs& args) { errors.push_back(std::get<std::string>(args.at(0))); });
            gm->CheckExtractGameResource(nullptr, nullptr, error, nullptr);
            // A pass that finishes without reporting also ends the wait, and then fails at the
            // count of errors below.
            ASSERT_TRUE(RunBounded([&] { return !errors.empty() || gm->currentState() == ResourceState::WaitFinish; }));
            engine::Engine::Instance().StepFrames(20, 1.0f / 60);
            ASSERT_EQ(errors.size(), 1u) << "the scripts are told once";
            EXPECT_EQ(server.Count("lua/c.lua"), cAsked) << "the pass stops at the failed file";
        } else {
            ASSERT_TRUE(RunBounded([&] { return Launched(); })) << ResourceStateName(gm->currentState());
            EXPECT_EQ(Data("lua/c.lua"), "c v2") << "the pass goes on after the skipped file";
        }
        // Neither phase may raise a dialog for a single failed file: one skips it, the other tells
        // the scripts.
        EXPECT_EQ(Messages(NotiConst::ERROR_MESSAGE) + Messages(NotiConst::IO_ERROR_MESSAGE), 0);
        EXPECT_EQ(Data("lua/a.lua"), "a v2");
        // The folder held "b v1" before the pass, so this also shows that the outdated copy is
        // gone.
        EXPECT_FALSE(HasData("lua/b.lua")) << "bytes without the index digest were written";
        EXPECT_EQ(Temporaries(data), std::vector<std::string>{});

        // The fault gone, the next start fetches the file.
        server.ClearFaults();
        Restart();
        Start();
        ASSERT_TRUE(RunBounded([&] { return Launched(); }));
        // The launch index is still empty in this round, so the missing file arrives only once the
        // game phase is started again.
        if (gamePhase) {
            gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(RunBounded([&] { return gm->currentState() == ResourceState::WaitFinish; }));
        }
        for (auto& [path, bytes] : kNew) EXPECT_EQ(Data(path), bytes) << path;
    }
}

// The index comes from the same address as the files, so with an unreachable peer the pass would
// never get as far as a file.
INSTANTIATE_TEST_SUITE_P(Matrix, FileRequestFaults, ::testing::ValuesIn(Faults(true, false)), CaseName);

// ---------------------------------------------------------------- the resolver's requests

// The resource server's address resolved from the start of the chain: the HTTP DNS answer
// lists the addresses to test; the device resolver (a stand-in) gives the good server. One
// of the two requests meets the fault; the resolution ends in exactly one callback, with the
// address the documented rules give.
class ResolverFaults : public FaultMatrixTest {
protected:
    void SetUp() override {
        FaultMatrixTest::SetUp();
        // The address test asks for this path. An empty body will do, because only the status
        // counts.
        good.PutRaw(AppConst::LAUNCH_FILE_NAME, "");
        // The function captures the fixture, which is why TearDown has to clear it before the
        // fixture goes away.
        NetworkFetcher::SetDnsLookup([this](const std::string&) { return std::vector<std::string>{good.Address()}; });
        m_dplus = {NetworkFetcher::DPlusAddress, NetworkFetcher::DPlusEncryptEnabled};
        // Lets the tests serve the HTTP DNS answer as plain text.
        NetworkFetcher::DPlusEncryptEnabled = false;
        ServerDirectory::ResourceHost = "res.test";
        fetcher = engine::GameObject::Create("NetworkFetcher")->AddComponent<NetworkFetcher>();
    }
    void TearDown() override {
        NetworkFetcher::SetDnsLookup({});
        NetworkFetcher::DPlusAddress = m_dplus.first;
        NetworkFetcher::DPlusEncryptEnabled = m_dplus.second;
        FaultMatrixTest::TearDown();
    }
    // Resolves once; the delivered addresses (exactly one expected).
    std::vector<std::string> Resolve() {
        std::vector<std::string> delivered;
        // Unknown as the source starts the chain at its first step, the HTTP DNS request.
        fetcher->FetchNextNetworkAddress(ServerType::Resource, "res.test", NetworkAddressSource::Unknown,
                                         [&delivered](const std::string& address) { delivered.push_back(address); });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(RunBounded([&] { return !delivered.empty(); })) << "no callback";
        // Two steps may each wait their time-out: the answer, then a test.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2 * kTimeoutSeconds + 3));
        engine::Engine::Instance().StepFrames(20, 1.0f / 60);
        return delivered;
    }

    FileServer good;
    NetworkFetcher* fetcher = nullptr;

private:
    std::pair<std::string, bool> m_dplus;
};

using HttpDnsFaults = ResolverFaults;

TEST_P(HttpDnsFaults, AFailedAnswerMovesOnToTheDeviceResolver) {
    NetworkFetcher::DPlusAddress = FaultyAddress("d");
    // Lies under the fault for Server rows and is what the second resolution receives once the
    // faults are cleared.
    server.PutRaw("d", good.Address());
    auto delivered = Resolve();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], good.Address()) << "the device resolver's address is the one that works";

    server.ClearFaults();
    // Needed for the rows whose peer is not this server: their address stays unreachable after
    // ClearFaults.
    NetworkFetcher::DPlusAddress = server.Address();
    // Drops what the first resolution stored, so that the second has to find the address by
    // itself.
    ServerDirectory::CleanServerCache(ServerType::Resource);
    delivered = Resolve();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], good.Address());
    // Both resolutions deliver the same address; only the recorded source tells the HTTP DNS
    // answer from the device resolver.
    EXPECT_EQ(ServerDirectory::ResourceAddressSource, NetworkAddressSource::DPlus) << "the answer is used once it works";
}

INSTANTIATE_TEST_SUITE_P(Matrix, HttpDnsFaults, ::testing::ValuesIn(Faults(false)), CaseName);

using AddressTestFaults = ResolverFaults;

TEST_P(AddressTestFaults, AFailedTestMovesOnToTheNextCandidate) {
    const Fault& f = TheFault();
    const std::string faulty = FaultyAddress(AppConst::LAUNCH_FILE_NAME);
    // A server of its own for the HTTP DNS answer, so that the fault touches the address test and
    // nothing before it.
    FileServer dplus;
    // Candidates are separated by semicolons and tried in order; the faulty one comes first, so
    // the good one is reached only when its test fails.
    dplus.PutRaw("d", faulty + ";" + good.Address());
    NetworkFetcher::DPlusAddress = dplus.Address();
    auto delivered = Resolve();
    ASSERT_EQ(delivered.size(), 1u);
    // Any success answer passes the test, whatever its body.
    const bool passes = f.state == RequestState::Finished && f.status == 200;
    EXPECT_EQ(delivered[0], passes ? faulty : good.Address());
    // The device resolver would deliver the same good address, so the source proves that the
    // second candidate came from the same answer.
    EXPECT_EQ(ServerDirectory::ResourceAddressSource, NetworkAddressSource::DPlus);
}

INSTANTIATE_TEST_SUITE_P(Matrix, AddressTestFaults, ::testing::Range(0, static_cast<int>(std::size(kFaults))), CaseName);

// ---------------------------------------------------------------- the socket connect

// A connection the socket client cannot make, or one the peer ends at once: exactly one
// ending event, within the connect limit; a peer that listens is reached afterwards. (What
// arrives over a made connection is the socket framing target's.)
TEST(SocketConnectFaults, EndInOneEventWithinTheConnectLimit) {
    testing::FullBacklog backlog;
    testing::RawServer closing([](int) {});  // accepts and closes at once
    // The address reads host:port, and the client takes the port as a number of its own.
    const std::string backlogPort = backlog.Address().substr(backlog.Address().rfind(':') + 1);
    const struct {
        const char* name;
        int port;
        // The full sequence in order. A peer that accepts and then closes counts as connected
        // first, so it gives two events, of which one is the ending.
        std::vector<int> events;
    } cases[] = {
        {"refused", testing::RefusingLoopbackPort(), {Protocal::Exception}},
        {"connect time-out (a full backlog)", std::stoi(backlogPort), {Protocal::Exception}},
        {"closed by the peer at once", closing.Port(), {Protocal::Connect, Protocal::Disconnect}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<int> events;
        SocketClient::Options options;
        options.host = "127.0.0.1";
        options.port = c.port;
        options.connectTimeout = kTimeoutSeconds;
        const auto began = std::chrono::steady_clock::now();
        // The callback locks because events may arrive on another thread. It uses the mutex,
        // condition variable and vector by reference, so they are declared before the client and
        // outlive it.
        SocketClient client(options, [&](int key, std::string) {
            std::lock_guard lock(mutex);
            events.push_back(key);
            cv.notify_all();
        });
        // Declared after the client, so leaving the scope releases the mutex before the client is
        // destroyed, and a callback waiting for it can finish.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(kTimeoutSeconds + 5), [&] {
            // Connect alone does not end the wait; only Exception or Disconnect does.
            return !events.empty() && (events.back() == Protocal::Exception || events.back() == Protocal::Disconnect);
        }));
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(kTimeoutSeconds + 3));
        // With the mutex held during the sleep, a late event would block in the callback and be
        // missing from the comparison.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing may follow the end
        lock.lock();
        EXPECT_EQ(events, c.events);
    }
}

// ---------------------------------------------------------------- a damaged data folder

// Damage found in the data folder at the start of a pass, each with links that lead to an
// outside folder whose files carry the listed names: the pass replaces the damage, never
// reads, writes or removes anything through a link, leaves no temporary file, and the next
// pass has nothing left to fetch.
struct Damage {
    // `data` ends in a slash and `outside` does not, as the paths built below show. The functions
    // are plain pointers, so the lambdas cannot capture anything.
    const char* name;
    void (*make)(const std::string& data, const std::string& outside);
};

const Damage kDamages[] = {
    {"a link to an outside folder in place of a folder",
     [](const std::string& data, const std::string& outside) {
         fs::remove_all(data + "lua/g");
         // The link takes the folder's old name. A pass that followed it would write the new b.lua
         // over the outside file of that name.
         fs::create_directory_symlink(outside, data + "lua/g");
     }},
    {"a link to an outside file in place of a file",
     [](const std::string& data, const std::string& outside) {
         fs::remove(data + "lua/a.lua");
         fs::create_symlink(outside + "/a.lua", data + "lua/a.lua");
     }},
    {"a link to an outside file at a temporary name",
     [](const std::string& data, const std::string& outside) {
         // These are the names an atomic write would use for a.lua and for the index. Opening them
         // through the link would overwrite the outside files.
         fs::create_symlink(outside + "/a.lua", data + "lua/a.lua" + std::string(AtomicFile::TempSuffix));
         fs::create_symlink(outside + "/b.lua", data + AppConst::LAUNCH_FILE_NAME + std::string(AtomicFile::TempSuffix));
     }},
    {"a file where a folder belongs",
     [](const std::string& data, const std::string&) {
         fs::remove_all(data + "lua/g");
         // While this file stands, neither lua/g/b.lua nor lua/g/c.lua can be created.
         WriteAll(data + "lua/g", "a file");
     }},
    {"a folder where a file belongs",
     [](const std::string& data, const std::string&) {
         fs::remove(data + "lua/g/b.lua");
         // The folder is not empty, so a plain remove would fail; its contents have to go as well.
         WriteAll(data + "lua/g/b.lua/inner.txt", "inner");
     }},
    {"temporary files left by a killed run",
     [](const std::string& data, const std::string&) {
         // c.lua is fetched in this pass, so its temporary name is used again. The one under
         // deep/er belongs to no listed file, so it disappears only if the pass looks for
         // leftovers.
         WriteAll(data + "lua/g/c.lua" + std::string(AtomicFile::TempSuffix), "half of c");
         WriteAll(data + "deep/er/x" + std::string(AtomicFile::TempSuffix), "half of x");
     }},
};

const Files kDamagedOld = {{"lua/a.lua", "a v1"}, {"lua/g/b.lua", "b v1"}};
// lua/g gets both a changed and a new file, so the pass cannot finish without repairing that
// folder.
const Files kDamagedNew = {{"lua/a.lua", "a v2"}, {"lua/g/b.lua", "b v2"}, {"lua/g/c.lua", "c v2"}};

class DataFolderDamage : public PassFixture, public ::testing::WithParamInterface<int> {};

TEST_P(DataFolderDamage, IsReplacedWithoutFollowingALinkAndTheNextPassIsCurrent) {
    const Damage& damage = kDamages[GetParam()];
    const std::string outside = dir.Path() + "/outside";
    // Two names match listed files, to catch writes through a link; the third would show a removal
    // that goes by folder contents.
    const Files outsideFiles = {{"a.lua", "outside a"}, {"b.lua", "outside b"}, {"unlisted.txt", "never listed"}};
    for (auto& [name, bytes] : outsideFiles) WriteAll(outside + "/" + name, bytes);
    SetUpDataFolder(kDamagedOld);
    // Comes after the folder and its index are complete and before Start, so the pass meets the
    // damage with an otherwise valid state.
    damage.make(data, outside);
    server.Put(kDamagedNew, AppConst::LAUNCH_FILE_NAME);
    Start();
    ASSERT_TRUE(testing::RunUntil([&] { return Launched(); }, std::chrono::seconds(20)))
        << ResourceStateName(gm->currentState());
    for (auto& [name, bytes] : outsideFiles) EXPECT_EQ(ReadAll(outside + "/" + name), bytes) << name;
    // Exactly the three files from above: nothing was added next to them and nothing removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 3);
    for (auto& [path, bytes] : kDamagedNew) {
        // symlink_status looks at the entry itself, so a link that leads to the right bytes still
        // fails here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data + path))) << path;
        EXPECT_EQ(Data(path), bytes) << path;
    }
    EXPECT_EQ(Temporaries(data), std::vector<std::string>{});
    EXPECT_EQ(Messages(NotiConst::IO_ERROR_MESSAGE), 0);

    const auto asked = [this] {
        return server.Count("lua/a.lua") + server.Count("lua/g/b.lua") + server.Count("lua/g/c.lua");
    };
    // The first pass has fetched files already, so the second is measured by the change in this
    // sum.
    const int before = asked();
    Restart();
    Start();
    ASSERT_TRUE(testing::RunUntil([&] { return Launched(); }, std::chrono::seconds(20)));
    EXPECT_EQ(asked(), before) << "the next pass found every file current";
}

INSTANTIATE_TEST_SUITE_P(Matrix, DataFolderDamage, ::testing::Range(0, static_cast<int>(std::size(kDamages))),
                         [](const ::testing::TestParamInfo<int>& row) {
                             // The index keeps the names unique, as the letters alone might not.
                             std::string name = "d" + std::to_string(row.param) + "_";
                             for (const char* c = kDamages[row.param].name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
}  // namespace brimble::reliability
