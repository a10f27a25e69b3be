/*
 * Runs the network manager against real TCP servers on the loopback address and checks the exact
 * sequence of events that reaches the scripts. A server thread plays the peer while the test
 * thread steps engine frames. Socket events queue in the manager until a frame forwards them
 * through the DISPATCH_MESSAGE command, here a recorder that appends to g_events. On the wire a
 * message is a four-byte big-endian length and then that many bytes. The settings and the
 * recorder's variables are static or global, so the fixture sets them again for each test. The
 * last test registers the real command and observes the events from Lua.
 */
#include "framework/AppConst.h"
#include "framework/FrameworkLua.h"
#include "framework/LuaManager.h"
#include "framework/Message.h"
#include "framework/NetworkManager.h"
#include "framework/NotiConst.h"
#include "framework/SocketClient.h"
#include "framework/StartUpCommand.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/script/LuaState.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "../platform/http/SocketIo.h"
#include "../platform/http/StepUntil.h"

using namespace brimble;
using brimble::testing::ReadAll;
using brimble::testing::WriteAll;
using engine::Engine;
using engine::GameObject;
using Event = std::pair<int, std::string>;

namespace {

// One framed message from the peer; empty optional at the end of the stream.
std::optional<std::string> ReadFrame(int fd) {
    // Unsigned, so that a byte of 0x80 or more is not sign-extended when it is widened and
    // shifted.
    unsigned char head[4];
    if (!ReadAll(fd, reinterpret_cast<char*>(head), 4)) return std::nullopt;
    // The first byte is the most significant: 00 00 01 02 gives 258.
    std::uint32_t n = (std::uint32_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    std::string payload(n, '\0');
    // A length of zero is a whole message, returned as an empty string and not as nullopt. A
    // stream that ends inside the payload gives nullopt, just as one that ends before the header
    // does.
    if (n && !ReadAll(fd, payload.data(), n)) return std::nullopt;
    return payload;
}

// A TCP server on a free loopback port that serves each accepted connection, one after
// another, with `serve` on its own thread, and closes it when `serve` returns.
class LoopbackServer {
public:
    // No port is set for the bind, so the system picks a free one and getsockname reads it back.
    // If bind or listen fails, ok() is false, no thread starts, and the destructor has nothing to
    // join.
    explicit LoopbackServer(std::function<void(int fd)> serve, bool ipv6 = false) : _serve(std::move(serve)) {
        _listen = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            _ok = ::bind(_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            _ok = ::bind(_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        _ok = _ok && ::listen(_listen, 8) == 0;
        // Large enough for an address of either family; ss_family then tells which structure to
        // read the port from.
        sockaddr_storage s{};
        socklen_t len = sizeof s;
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&s), &len);
        _port = ntohs(s.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
        if (_ok)
            _thread = std::thread([this] {
                for (;;) {
                    int fd = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
                    // The destructor's shutdown of the listening socket makes accept4 fail, which
                    // is how the thread ends.
                    if (fd < 0) return;
                    // Counted before serve runs, so a test can wait for the connection while it is
                    // still being served.
                    ++accepted;
                    _current = fd;
                    _serve(fd);
                    // Cleared before the descriptor is closed, because the system may give the
                    // same number to another file afterwards.
                    _current = -1;
                    ::close(fd);
                }
            });
    }
    // Shutting down the listener ends a waiting accept, and shutting down the current connection
    // ends a waiting read, so the join can finish. The listener is closed only after the join,
    // since the thread uses it until it returns.
    ~LoopbackServer() {
        ::shutdown(_listen, SHUT_RDWR);
        if (int fd = _current.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);  // ends a serve still reading
        if (_thread.joinable()) _thread.join();
        ::close(_listen);
    }
    bool ok() const { return _ok; }
    int port() const { return _port; }
    std::atomic<int> accepted{0};

private:
    std::function<void(int)> _serve;
    int _listen = -1;
    std::atomic<int> _current{-1};
    int _port = 0;
    bool _ok = false;
    std::thread _thread;
};

// Filled by the handler while frames run and read by the test between them. The servers'
// callbacks, which run on another thread, do not touch it.
std::vector<Event> g_events;
// Event key on which the handler throws, after it has recorded the event.
int g_throwOnKey = 0;
std::function<void(const Event&)> g_onEvent;  // what the handler does besides recording

class RecordSocket : public ControllerCommand {
public:
    void Execute(IMessage& m) override {
        // The cast to a const reference copies nothing, and throws std::bad_any_cast if the
        // message carries another type.
        const auto& e = std::any_cast<const SocketEvent&>(m.Body());
        g_events.emplace_back(e.key, e.buffer);
        // The callback receives a reference into g_events, so it must not add to or clear that
        // vector while it uses the event.
        if (g_onEvent) g_onEvent(g_events.back());
        if (e.key == g_throwOnKey) throw std::runtime_error("handler failed on " + std::to_string(e.key));
    }
};

class SocketClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        Controller::ClearInstance();
        AppFacade::ClearInstance();
        g_events.clear();
        g_throwOnKey = 0;
        g_onEvent = nullptr;
        NetworkManager::ConnectTimeout = 5;
        NetworkManager::MaxMessageSize = 1 << 20;
        AppConst::SocketAddress = "127.0.0.1";
        // SendConnect refuses port 0, so a test has to set a port first, through Connect or
        // directly.
        AppConst::SocketPort = 0;
        host = GameObject::Create("GameManager");
        net = host->AddComponent<NetworkManager>();
        AppFacade::Instance().AddManager(ManagerName::Network, net);
        AppFacade::Instance().RegisterCommand(NotiConst::DISPATCH_MESSAGE, CommandOf<RecordSocket>());
    }
    void TearDown() override {
        // A test that ended early may have left a callback that refers to its local variables, so
        // it goes before anything else is torn down.
        g_onEvent = nullptr;
        Engine::Reset();
        Controller::ClearInstance();
        AppFacade::ClearInstance();
        engine::Log::SetStderr(true);
        NetworkManager::ConnectTimeout = 10;
        NetworkManager::MaxMessageSize = 1 << 20;
        AppConst::SocketAddress.clear();
        AppConst::SocketPort = 0;
    }
    // Steps frames (real time passing) until `count` events have reached the scripts.
    bool PumpUntil(std::size_t count, double seconds = 5) {
        // More events than asked for also end the wait, so the tests compare the whole list
        // afterwards. Asking for one more than is expected, with a short time, checks that nothing
        // else arrives.
        return brimble::testing::StepUntil([count] { return g_events.size() >= count; },
                                           std::chrono::milliseconds(static_cast<long>(seconds * 1000)), 0.016f);
    }
    void Connect(const LoopbackServer& server, const std::string& address = "127.0.0.1") {
        // A failed ASSERT in a helper leaves only the helper: no connection is started, and the
        // test goes on to its own checks.
        ASSERT_TRUE(server.ok());
        AppConst::SocketAddress = address;
        AppConst::SocketPort = server.port();
        net->SendConnect();
    }
    // Gives 0 for an event that never came, so a missing event shows as a failed comparison and
    // not as a read past the end.
    static int KeyOf(std::size_t i) { return i < g_events.size() ? g_events[i].first : 0; }

    GameObject* host = nullptr;
    NetworkManager* net = nullptr;
};

}  // namespace

TEST_F(SocketClientTest, MessagesArriveWholeHoweverTheBytesAreSplitThenThePeerCloses) {
    // The explicit length keeps the leading NUL, at which a plain C string would end: three bytes,
    // a space and seven letters make 11.
    const std::string binary("\0\x01\xff payload", 11);
    LoopbackServer server([&](int fd) {
        // Two messages and an empty one in a single write.
        WriteAll(fd, SocketClient::Frame("one") + SocketClient::Frame("two") + SocketClient::Frame(""));
        // A message one byte at a time.
        for (char c : SocketClient::Frame(binary)) {
            WriteAll(fd, std::string_view(&c, 1));
            // The pause gives the client the chance to read each byte by itself, those of the
            // length header included.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Connect(server);
    // One connect, four messages and the disconnect that follows when serve returns and the server
    // closes the socket.
    ASSERT_TRUE(PumpUntil(6));
    const std::vector<Event> expected = {{Protocal::Connect, ""}, {Protocal::Message, "one"},  {Protocal::Message, "two"},
                                         {Protocal::Message, ""}, {Protocal::Message, binary}, {Protocal::Disconnect, ""}};
    EXPECT_EQ(g_events, expected);
    EXPECT_FALSE(net->connected());
}

TEST_F(SocketClientTest, SentMessagesAreFramedAndEchoedBack) {
    LoopbackServer server([](int fd) {
        while (auto m = ReadFrame(fd)) WriteAll(fd, SocketClient::Frame("echo:" + *m));
    });
    Connect(server);
    // Sent before the connection is made: queued and written once it is.
    net->SendMessage("first");
    // Six bytes with a NUL at each end; the server puts "echo:" in front, which makes the 11
    // expected below.
    net->SendMessage(std::string("\0zero\0", 6));
    net->SendMessage("");
    // No disconnect is awaited: the server goes on reading until the client's side ends.
    ASSERT_TRUE(PumpUntil(4));
    const std::vector<Event> expected = {{Protocal::Connect, ""},
                                         {Protocal::Message, "echo:first"},
                                         {Protocal::Message, std::string("echo:\0zero\0", 11)},
                                         {Protocal::Message, "echo:"}};
    EXPECT_EQ(g_events, expected);
}

TEST_F(SocketClientTest, ReachesTheServerByIPv6AndByName) {
    // The server for "localhost" listens on IPv4 only, so a client that gets ::1 first for that
    // name has to go on to the next address.
    for (auto [address, ipv6] : {std::pair{"::1", true}, std::pair{"localhost", false}}) {
        SCOPED_TRACE(address);
        LoopbackServer server([](int fd) { WriteAll(fd, SocketClient::Frame("hi")); }, ipv6);
        // A machine without IPv6 loopback skips the test instead of failing it.
        if (!server.ok()) GTEST_SKIP() << "no loopback for " << address;
        g_events.clear();
        Connect(server, address);
        ASSERT_TRUE(PumpUntil(3));
        EXPECT_EQ(KeyOf(0), Protocal::Connect);
        EXPECT_EQ(g_events[1], (Event{Protocal::Message, "hi"}));
        EXPECT_EQ(KeyOf(2), Protocal::Disconnect);
    }
}

TEST_F(SocketClientTest, FailuresEndTheConnectionWithTheirText) {
    // A port nobody listens on: bound, then closed again.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0 for the bind, so the system picks a free port and getsockname writes it
    // back into this structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    const int closedPort = ntohs(a.sin_port);
    ::close(probe);

    struct Case {
        const char* name;
        std::function<void(int)> serve;  // null: connect to the closed port
        const char* text;
        // Whether a Connect event comes before the Exception, which makes two events in all
        // instead of one.
        bool connects;
    } cases[] = {
        {"refused", nullptr, "Connection refused", false},
        {"length over the limit",
         [](int fd) {
             // 0x40000000 is 1073741824, over the limit of 1 << 20 = 1048576 set in SetUp. The
             // header alone must end the connection, as no payload follows.
             WriteAll(fd, std::string("\x40\x00\x00\x00", 4));  // 1 GiB announced
             // Holds the connection open, so that the failure comes from the length and not from
             // the peer closing.
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
         },
         "announced a message of 1073741824 bytes, over the limit of 1048576 bytes", true},
        {"peer closes inside a message",
         [](int fd) {
             // The literal is split because \x09 would otherwise take the letters a, b and c as
             // further hex digits. Nine bytes are announced but three sent, so the client holds 4
             // + 3 = 7 bytes at the close, the number in the expected text.
             WriteAll(fd, std::string("\0\0\0\x09"
                                      "abc",
                                      7));
         },
         "closed the connection inside a message (7 bytes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_events.clear();
        std::unique_ptr<LoopbackServer> server;
        if (c.serve) {
            server = std::make_unique<LoopbackServer>(c.serve);
            Connect(*server);
        } else {
            AppConst::SocketPort = closedPort;
            net->SendConnect();
        }
        ASSERT_TRUE(PumpUntil(c.connects ? 2 : 1));
        ASSERT_EQ(g_events.size(), c.connects ? 2u : 1u);
        if (c.connects) {
            EXPECT_EQ(KeyOf(0), Protocal::Connect);
        }
        EXPECT_EQ(g_events.back().first, Protocal::Exception);
        EXPECT_NE(g_events.back().second.find(c.text), std::string::npos) << g_events.back().second;
        // Waits a tenth of a second for an event that should not come; the result is ignored
        // because running out of time is the good outcome.
        PumpUntil(g_events.size() + 1, 0.1);
        EXPECT_EQ(g_events.back().first, Protocal::Exception) << "nothing follows the end";
    }
}

TEST_F(SocketClientTest, AConnectThatIsNotAnsweredTimesOut) {
    // A listener whose queue is full and never accepts: further connects go unanswered.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // On Linux a backlog of 0 still lets one finished connection wait. The attempts below fill
    // that place, after which new ones are dropped and not refused.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so connect returns at once even for attempts that are never answered.
        // Their results do not matter, only that they take up the queue.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    NetworkManager::ConnectTimeout = 0.3;
    AppConst::SocketPort = ntohs(a.sin_port);
    const auto start = std::chrono::steady_clock::now();
    net->SendConnect();
    ASSERT_TRUE(PumpUntil(1, 5));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(KeyOf(0), Protocal::Exception);
    EXPECT_NE(g_events[0].second.find("timed out after 0.3 s"), std::string::npos) << g_events[0].second;
    // Leaves room for a slow machine, yet stays below the 5 seconds of the wait, so the 0.3 s
    // setting must be what ended the attempt.
    EXPECT_LT(took, 3.0);
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST_F(SocketClientTest, ReconnectCloseAndBadCallsFromTheScripts) {
    // Counts connections whose end the server has read. It is declared before the server, so it
    // outlives the thread that increments it.
    std::atomic<int> peerSawEnd{0};
    LoopbackServer server([&](int fd) {
        while (ReadFrame(fd)) {}
        ++peerSawEnd;
    });
    Connect(server);
    ASSERT_TRUE(PumpUntil(1));
    net->SendConnect();  // closes the first connection, without an event
    ASSERT_TRUE(PumpUntil(2));
    EXPECT_EQ(g_events, (std::vector<Event>{{Protocal::Connect, ""}, {Protocal::Connect, ""}}));
    net->Close();
    // No third event may come. The 0.3 s also give the server thread time to read the end of both
    // connections, which it serves one after the other.
    PumpUntil(3, 0.3);
    EXPECT_EQ(g_events.size(), 2u) << "Close is followed by no event";
    EXPECT_EQ(peerSawEnd.load(), 2);

    EXPECT_THROW(net->SendMessage("after close"), std::logic_error);
    AppConst::SocketAddress = "";
    EXPECT_THROW(net->SendConnect(), std::invalid_argument);
    AppConst::SocketAddress = "127.0.0.1";
    // Valid ports run from 1 to 65535; these values include the nearest one on either side, and
    // 65536 would become 0 if cut to 16 bits.
    for (int port : {0, -1, 65536}) {
        AppConst::SocketPort = port;
        EXPECT_THROW(net->SendConnect(), std::invalid_argument) << port;
    }
    AppConst::SocketPort = server.port();
    // The limit holds for sending too, and is inclusive: five bytes are refused and four accepted.
    // No frame has run since SendConnect, so the check is made in the call itself.
    NetworkManager::MaxMessageSize = 4;
    net->SendConnect();
    EXPECT_THROW(net->SendMessage("12345"), std::invalid_argument);
    EXPECT_NO_THROW(net->SendMessage("1234"));
}

// A handler that closes or replaces the connection on its first message, with the rest of
// the connection's events (two more messages and the peer's close) already in the same batch.
TEST_F(SocketClientTest, NothingOfAClosedOrReplacedConnectionReachesTheScripts) {
    struct Case {
        const char* name;
        std::function<void()> onFirstMessage;
        std::vector<Event> expected;
    } cases[] = {
        {"Close", [&] { net->Close(); }, {{Protocal::Connect, ""}, {Protocal::Message, "one"}}},
        {"SendConnect",
         [&] { net->SendConnect(); },
         {{Protocal::Connect, ""},
          {Protocal::Message, "one"},
          {Protocal::Connect, ""},
          {Protocal::Message, "again"},
          {Protocal::Disconnect, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_events.clear();
        // Tells the connections apart: the first gets three messages, a later one only "again".
        // Declared before the server, whose thread uses it.
        std::atomic<int> served{0};
        LoopbackServer server([&](int fd) {
            if (++served == 1)
                WriteAll(fd, SocketClient::Frame("one") + SocketClient::Frame("two") + SocketClient::Frame("three"));
            else
                WriteAll(fd, SocketClient::Frame("again"));
        });
        // Makes the action run once. Without it, the "again" of the second connection would start
        // a third, and so on.
        bool first = true;
        g_onEvent = [&](const Event& e) {
            if (e.first == Protocal::Message && first) {
                first = false;
                c.onFirstMessage();
            }
        };
        Connect(server);
        // Every event of the first connection queues before a frame forwards any of them.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server.accepted == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The accept shows only that the server has begun. This pause lets the three messages and
        // the close join the queue, and no frame runs meanwhile to forward them.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Asks for one event too many, so the frames run for the full half second and a stray
        // event from the old connection would be recorded.
        PumpUntil(c.expected.size() + 1, 0.5);
        EXPECT_EQ(g_events, c.expected);
        // The callback refers to variables of this iteration, so it is dropped before they go out
        // of scope.
        g_onEvent = nullptr;
        net->Close();
    }
}

TEST_F(SocketClientTest, UnloadClosesTheSocketAndNamesWhatWasNotDelivered) {
    std::atomic<bool> peerSawEnd{false};
    LoopbackServer server([&](int fd) {
        WriteAll(fd, SocketClient::Frame("pending"));
        while (ReadFrame(fd)) {}
        peerSawEnd = true;
    });
    Connect(server);
    // Let both events queue without a frame to forward them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.accepted == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Time for the connect event and the message to queue after the accept; stepping a frame here
    // would deliver them and leave Unload nothing to name.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> warnings;
    int h = engine::Log::Subscribe([&](auto& m, auto&, engine::LogType t) {
        if (t == engine::LogType::Warning) warnings.push_back(m);
    });
    engine::Log::SetStderr(false);
    net->Unload();
    engine::Log::Unsubscribe(h);
    // One warning for each queued event, in queue order: the connect with no payload, then
    // "pending" with its 7 bytes.
    EXPECT_EQ(warnings, (std::vector<std::string>{"NetworkManager unloaded: socket event 101 (0 bytes) not delivered",
                                                  "NetworkManager unloaded: socket event 104 (7 bytes) not delivered"}));
    // Frames after Unload must not deliver what it has just reported as undelivered.
    Engine::Instance().StepFrames(2, 0.016f);
    EXPECT_TRUE(g_events.empty());
    while (!peerSawEnd && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(peerSawEnd);
}

TEST_F(SocketClientTest, EveryEventOfABatchReachesTheHandlerWhenOneFails) {
    g_throwOnKey = Protocal::Message;
    // The events are queued by hand, with no socket, so all four are sure to be in the batch of
    // one frame.
    net->AddEvent(Protocal::Connect, "");
    net->AddEvent(Protocal::Message, "a");
    net->AddEvent(Protocal::Message, "b");
    net->AddEvent(Protocal::Disconnect, "");
    engine::Log::SetStderr(false);
    Engine::Instance().StepFrames(1, 0.016f);
    // The recorder stores an event before it throws, so both failing messages appear, and the
    // disconnect after them shows that the batch went on.
    EXPECT_EQ(g_events, (std::vector<Event>{{101, ""}, {104, "a"}, {104, "b"}, {103, ""}}));
}

TEST_F(SocketClientTest, NetworkOnSocketGetsLuaStringsAndABatchSurvivesARaisingCall) {
    // Events now go to the command that calls Network.OnSocket in Lua, so this test reads the Lua
    // table Seen in place of g_events.
    AppFacade::Instance().RegisterCommand(NotiConst::DISPATCH_MESSAGE, CommandOf<SocketCommand>());
    engine::Paths::SetDataRoot(::testing::TempDir());
    LuaManager::ClearBindings();
    LuaManager::AddBinding(BindFramework);
    auto* lua = host->AddComponent<LuaManager>();
    AppFacade::Instance().AddManager(ManagerName::Lua, lua);
    LoopbackServer server([](int fd) {
        while (auto m = ReadFrame(fd)) WriteAll(fd, SocketClient::Frame(*m));
    });
    ASSERT_TRUE(server.ok());
    AppConst::SocketPort = server.port();
    // In a raw string \0 reaches Lua as two characters, which Lua turns into one NUL byte, so the
    // echo of "ping\0pong" counts 4 + 1 + 4 = 9 bytes. OnSocket adds to Seen before it raises, so
    // the event that fails is listed too.
    lua->lua()->DoString(R"(
        Seen = {}
        Network = {}
        function Network.OnSocket(key, buffer)
            Seen[#Seen + 1] = key .. ":" .. type(buffer) .. ":" .. #buffer
            if key == 101 then
                local net = AppFacade.Instance:GetManager("NetworkManager")
                net:SendMessage("ping\0pong")
                net:SendMessage("")
            end
            if buffer == "" and key == 104 then error("a script fault") end
        end
        AppFacade.Instance:GetManager("NetworkManager"):SendConnect()
    )");
    engine::Log::SetStderr(false);
    auto seen = [&] { return lua->lua()->GetGlobal<std::vector<std::string>>("Seen"); };
    // Waits for the connect and the two echoes. The result is not checked here, as the comparison
    // at the end would show a missing event.
    brimble::testing::StepUntil([&] { return seen().size() >= 3; }, std::chrono::seconds(5), 0.016f);
    // Queue two more in one batch: the first raises, the second still arrives.
    net->AddEvent(Protocal::Message, "");
    net->AddEvent(Protocal::Disconnect, "");
    Engine::Instance().StepFrames(1, 0.016f);
    // The first three came through the socket, the last two from AddEvent. The 103 entry shows
    // that the error raised just before it did not stop the batch.
    EXPECT_EQ(seen(),
              (std::vector<std::string>{"101:string:0", "104:string:9", "104:string:0", "104:string:0", "103:string:0"}));
    lua->lua()->DoString("AppFacade.Instance:GetManager('NetworkManager'):Close()");
}
