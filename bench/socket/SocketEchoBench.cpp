// Echo benchmark of the socket client: 10,000 messages to a loopback echo server, through
// NetworkManager (events forwarded on frames stepped back to back) and through a plain
// blocking C++ client on the same loopback, the peer. Prints both and the ratio.
//
//   bench_socket_echo [messages] [payload bytes] [rounds]   (defaults 10000, 64 and 5)
//
// The two clients take turns for the given number of rounds; the medians are printed, which
// keeps a busy machine's pauses from deciding the figures.
// Round trip: one message at a time, the next sent when the echo has reached the handler.
// Throughput: every message sent at once, timed until the last echo has reached the handler.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/platform/http/SocketIo.h"
#include "framework/AppConst.h"
#include "framework/Controller.h"
#include "framework/Facade.h"
#include "framework/Message.h"
#include "framework/NetworkManager.h"
#include "framework/NotiConst.h"
#include "framework/SocketClient.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"

using namespace brimble;
using Clock = std::chrono::steady_clock;
using brimble::testing::ReadAll;
using brimble::testing::WriteAll;

namespace {

// Turns off Nagle's algorithm, which could otherwise hold a small frame back until the previous
// one is acknowledged and so distort the round trip.
void NoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Echoes each framed message back, one connection after another.
class EchoServer {
public:
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads
    // back. The socket is listening before the thread starts, so a client may connect as soon as
    // the constructor returns.
    EchoServer() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 4) != 0) std::exit(1);
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Connections are served strictly in turn: a client must close its own before the next one
        // gets any echo.
        _thread = std::thread([this] {
            for (;;) {
                int c = ::accept(_fd, nullptr, nullptr);
                // The thread leaves its loop only here, when the destructor's shutdown makes the
                // waiting accept fail.
                if (c < 0) return;
                NoDelay(c);
                std::vector<char> buf;
                char head[4];
                while (ReadAll(c, head, 4)) {
                    auto* h = reinterpret_cast<unsigned char*>(head);
                    // The head is the payload length, high byte first and without the head itself:
                    // 00 00 01 2C is 300. The unsigned view keeps bytes from 0x80 up from turning
                    // negative, and the widened first byte keeps the shift by 24 from overflowing
                    // an int.
                    std::size_t n = (std::size_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
                    buf.resize(4 + n);
                    std::copy(head, head + 4, buf.begin());
                    // An empty payload has nothing to read; its four-byte head alone is echoed.
                    if (n && !ReadAll(c, buf.data() + 4, n)) break;
                    if (!WriteAll(c, std::string_view(buf.data(), buf.size()))) break;
                }
                ::close(c);
            }
        });
    }
    ~EchoServer() {
        ::shutdown(_fd, SHUT_RDWR);
        // The thread uses _fd, so it has to end before the descriptor is closed.
        _thread.join();
        ::close(_fd);
    }
    int port = 0;

private:
    int _fd;
    std::thread _thread;
};

// Echoes counted since the last reset; HostClient polls it between frames to know when a phase is
// done.
std::size_t g_received = 0;
class CountEcho : public ControllerCommand {
public:
    void Execute(IMessage& m) override {
        // The cast throws if the body is not a SocketEvent. Events with other keys are not echoes
        // and pass uncounted.
        if (std::any_cast<const SocketEvent&>(m.Body()).key == Protocal::Message) ++g_received;
    }
};

struct Figures {
    double roundTripUs;
    double messagesPerSecond;
};

// Measures the path through NetworkManager. Nothing arrives by waiting alone: each wait steps
// frames, with zero elapsed time, until the handler has counted enough.
Figures HostClient(int port, int count, const std::string& payload) {
    auto& engine = engine::Engine::Instance();
    auto* host = engine::GameObject::Create("GameManager");
    auto* net = host->AddComponent<NetworkManager>();
    AppFacade::Instance().AddManager(ManagerName::Network, net);
    AppFacade::Instance().RegisterCommand(NotiConst::DISPATCH_MESSAGE, CommandOf<CountEcho>());
    AppConst::SocketAddress = "127.0.0.1";
    AppConst::SocketPort = port;
    net->SendConnect();
    while (!net->connected()) engine.StepFrames(1, 0);

    g_received = 0;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        // The count must reach i + 1 before the next send, so just one message is under way at a
        // time.
        net->SendMessage(payload);
        while (g_received < static_cast<std::size_t>(i + 1)) engine.StepFrames(1, 0);
    }
    const double rt = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;

    // The first phase ended with all its echoes counted, so none can arrive late and be taken for
    // one of the second.
    g_received = 0;
    start = Clock::now();
    for (int i = 0; i < count; ++i) net->SendMessage(payload);
    while (g_received < static_cast<std::size_t>(count)) engine.StepFrames(1, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Closing frees the server for the blocking client of the next round.
    net->Close();
    engine::GameObject::DestroyImmediate(host);
    engine.StepFrames(1, 0);
    return {rt, count / seconds};
}

Figures BlockingClient(int port, int count, const std::string& payload) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
    NoDelay(fd);
    // Framed once, outside the timing. Each echo has the same length as this frame, so the reads
    // below need not decode the head.
    const std::string frame = SocketClient::Frame(payload);
    std::vector<char> back(frame.size());

    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        WriteAll(fd, frame);
        ReadAll(fd, back.data(), 4);
        ReadAll(fd, back.data() + 4, frame.size() - 4);
    }
    const double rt = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;

    start = Clock::now();
    // Writing needs its own thread. If one thread sent everything before reading, the unread
    // echoes could fill the socket buffers, the server would block in its write and stop reading,
    // and both sides would wait forever.
    std::thread writer([&] {
        for (int i = 0; i < count; ++i) WriteAll(fd, frame);
    });
    for (int i = 0; i < count; ++i) {
        ReadAll(fd, back.data(), 4);
        ReadAll(fd, back.data() + 4, frame.size() - 4);
    }
    writer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return {rt, count / seconds};
}

}  // namespace

// Text that is not a number becomes 0 through atoi, which ends the program with code 2 for
// messages or rounds but is a valid payload size.
int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::size_t size = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 64;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (count <= 0 || rounds <= 0) return 2;
    const std::string payload(size, 'm');
    EchoServer server;
    std::vector<Figures> plains, hosts;
    for (int r = 0; r < rounds; ++r) {
        plains.push_back(BlockingClient(server.port, count, payload));
        hosts.push_back(HostClient(server.port, count, payload));
    }
    // Sorts the two figures separately, so the pair returned may come from different rounds. With
    // an even number of rounds it takes the upper middle value: of 4, the third smallest. It needs
    // at least one round, which the check on rounds ensures.
    auto median = [](std::vector<Figures> v) {
        std::vector<double> rt, mps;
        for (auto& f : v) {
            rt.push_back(f.roundTripUs);
            mps.push_back(f.messagesPerSecond);
        }
        std::sort(rt.begin(), rt.end());
        std::sort(mps.begin(), mps.end());
        return Figures{rt[rt.size() / 2], mps[mps.size() / 2]};
    };
    const Figures plain = median(plains), host = median(hosts);
    std::printf("echo of %d messages of %zu bytes on loopback, median of %d rounds\n", count, size, rounds);
    std::printf("%-28s %14s %16s\n", "", "round trip us", "messages/s");
    std::printf("%-28s %14.1f %16.0f\n", "NetworkManager", host.roundTripUs, host.messagesPerSecond);
    std::printf("%-28s %14.1f %16.0f\n", "blocking C++ client (peer)", plain.roundTripUs, plain.messagesPerSecond);
    // A round trip ratio above 1 or a throughput ratio below 1 means NetworkManager is the slower
    // one.
    std::printf("ratio NetworkManager / peer: round trip %.2f, throughput %.2f\n", host.roundTripUs / plain.roundTripUs,
                host.messagesPerSecond / plain.messagesPerSecond);
    return 0;
}
