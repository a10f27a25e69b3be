#include "framework/SocketClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "framework/NotiConst.h"

namespace brimble {

// Held by shared_ptr from both sides, so the thread can finish after the client object is gone.
// `options` is filled in before the thread starts and only read afterwards, so it is used without
// the lock.
struct SocketClient::State {
    Options options;
    std::mutex mutex;
    Sink sink;            // cleared by Close; called under the mutex
    std::string outbox;   // framed bytes not yet written
    bool ended = false;   // the connection's thread has reported its end
    bool closed = false;  // Close was called
    int fd = -1;          // the connected socket, while the thread uses it
    // Read end, then write end, of a pipe that is polled next to the socket; -1 until the
    // constructor has made it.
    int wake[2] = {-1, -1};

    ~State() {
        for (int end : wake)
            if (end >= 0) ::close(end);
    }
    // The result may be ignored: the pipe is non-blocking, and a write that fails because it is
    // full means unread bytes are there to wake the thread anyway.
    void Wake() {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
    }
    bool Closed() {
        std::lock_guard lock(mutex);
        return closed;
    }
    // Holding the mutex during the sink call means that once Close has the mutex, no call is in
    // progress and none can follow. For the same reason the sink must not call Send, Close or open
    // itself: they lock the same non-recursive mutex.
    void Report(int key, std::string buffer) {
        std::lock_guard lock(mutex);
        if (key == Protocal::Exception || key == Protocal::Disconnect) ended = true;
        if (closed || !sink) return;
        sink(key, std::move(buffer));
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// An IPv6 address gets brackets to keep its colons apart from the port: "::1" with port 80 gives
// "[::1]:80".
std::string Endpoint(const SocketClient::Options& o) {
    const bool v6 = o.host.find(':') != std::string::npos;
    return (v6 ? "[" + o.host + "]" : o.host) + ":" + std::to_string(o.port);
}

std::string ErrnoText(int error) { return std::strerror(error); }

// %g drops trailing zeros, so 10 reads "10 s" and 2.5 reads "2.5 s".
std::string TimedOut(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return std::string("timed out after ") + text + " s";
}

// Waits for the socket's events or the wake pipe; false when woken (or closed) instead.
// `timeoutMs` -1 waits without limit. Sets `revents` of the socket.
bool WaitFor(SocketClient::State& s, int fd, short events, int timeoutMs, short& revents) {
    pollfd fds[2] = {{fd, events, 0}, {s.wake[0], POLLIN, 0}};
    int n;
    do {
        n = ::poll(fds, 2, timeoutMs);
    } while (n < 0 && errno == EINTR);
    revents = n > 0 ? fds[0].revents : 0;
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (::read(s.wake[0], drain, sizeof drain) > 0) {}
    }
    return n >= 0;
}

// Looks the host up on a helper thread, so that a name server that does not answer cannot
// outlast the time-out (the helper ends by itself later). False with `error` set (empty when
// Close was called meanwhile).
bool Resolve(SocketClient::State& s, Clock::time_point deadline, addrinfo*& list, std::string& error) {
    // Shared by the waiting caller and the helper, so whichever leaves last frees it, along with
    // an address list that nobody took.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int rc = 0;
        addrinfo* result = nullptr;
        ~Lookup() {
            if (result) ::freeaddrinfo(result);
        }
    };
    auto lookup = std::make_shared<Lookup>();
    const auto& o = s.options;
    try {
        // Host and port are captured as copies because the lookup can outlast the State.
        std::thread([lookup, host = o.host, port = std::to_string(o.port)] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
            std::lock_guard lock(lookup->mutex);
            lookup->rc = rc;
            lookup->result = result;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        error = std::string("cannot resolve ") + o.host + ": " + e.what();
        return false;
    }
    std::unique_lock lock(lookup->mutex);
    // Woken every 50 ms to notice Close.
    while (!lookup->finished && Clock::now() < deadline) {
        lookup->done.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
        if (s.Closed()) return false;
    }
    if (!lookup->finished) {
        error = "cannot resolve " + o.host + ": " + TimedOut(o.connectTimeout);
        return false;
    }
    if (lookup->rc != 0) {
        error = "cannot resolve " + o.host + ": " + ::gai_strerror(lookup->rc);
        return false;
    }
    // Taking the list out leaves null behind, so ~Lookup does not free what Connect now owns.
    list = std::exchange(lookup->result, nullptr);
    return true;
}

// Connects to the first address that answers before the deadline. Returns the socket, or -1
// with `error` set (empty when Close was called meanwhile).
int Connect(SocketClient::State& s, std::string& error) {
    const auto& o = s.options;
    // One deadline covers the lookup and all addresses: with 10 s allowed and 3 s spent resolving,
    // 7 s remain for every attempt together.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, o.connectTimeout)));
    addrinfo* list = nullptr;
    if (!Resolve(s, deadline, list, error)) return -1;
    std::string last = "no address";
    int connected = -1;
    for (addrinfo* a = list; a && connected < 0; a = a->ai_next) {
        if (s.Closed()) break;
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = ErrnoText(errno);
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect normally answers EINPROGRESS; the loop below then waits for its
        // outcome.
        if (rc != 0 && errno != EINPROGRESS) {
            last = ErrnoText(errno);
            ::close(fd);
            continue;
        }
        bool timedOut = false;
        while (rc != 0) {
            // Recomputed on each round, since a wake-up may end the wait early. Less than a whole
            // millisecond left truncates to 0 and counts as timed out.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            short revents = 0;
            WaitFor(s, fd, POLLOUT, static_cast<int>(std::min<long long>(left, 1 << 30)), revents);
            if (s.Closed()) break;
            if (revents & (POLLOUT | POLLERR | POLLHUP)) {
                // The socket becomes ready on failure as well as on success; SO_ERROR tells which,
                // with 0 meaning connected.
                int soError = 0;
                socklen_t len = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                if (soError != 0) {
                    last = ErrnoText(soError);
                    break;
                }
                rc = 0;
            }
        }
        if (rc == 0 && !s.Closed()) {
            connected = fd;
        } else {
            ::close(fd);
            // The deadline is shared, so further addresses would have no time left. Other failures
            // go on to the next address, and only the last one's text is reported.
            if (timedOut) {
                last = TimedOut(o.connectTimeout);
                break;
            }
        }
    }
    ::freeaddrinfo(list);
    if (connected < 0 && !s.Closed()) error = "cannot connect to " + Endpoint(o) + ": " + last;
    return connected;
}

// Takes every whole message out of `in` from `offset` on; an announced length over the limit
// is an error. Returns false with `error` set then.
bool TakeMessages(SocketClient::State& s, std::string& in, std::size_t& offset, std::string& error) {
    const std::size_t limit = s.options.maxMessageSize;
    while (in.size() - offset >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(in.data() + offset);
        const std::uint32_t length =
            (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        if (length > limit) {
            error = "the peer announced a message of " + std::to_string(length) + " bytes, over the limit of " +
                    std::to_string(limit) + " bytes";
            return false;
        }
        if (in.size() - offset - 4 < length) break;
        s.Report(Protocal::Message, in.substr(offset + 4, length));
        offset += 4 + length;
    }
    return true;
}

void Run(std::shared_ptr<SocketClient::State> state) {
    SocketClient::State& s = *state;
    std::string error;
    int fd = Connect(s, error);
    if (fd < 0) {
        if (!error.empty()) s.Report(Protocal::Exception, error);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s.Report(Protocal::Connect, {});
    {
        // From now on Send may write straight to the socket when nothing is waiting.
        std::lock_guard lock(s.mutex);
        s.fd = fd;
    }

    std::string in;
    std::size_t offset = 0;
    char chunk[64 * 1024];
    int endKey = 0;
    while (!endKey) {
        bool wantWrite;
        {
            std::lock_guard lock(s.mutex);
            if (s.closed) break;
            wantWrite = !s.outbox.empty();
        }
        short revents = 0;
        if (!WaitFor(s, fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), -1, revents)) {
            error = "poll failed: " + ErrnoText(errno);
            endKey = Protocal::Exception;
            break;
        }
        if (revents & POLLOUT) {
            std::lock_guard lock(s.mutex);
            while (!s.outbox.empty()) {
                ssize_t n = ::send(fd, s.outbox.data(), s.outbox.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    s.outbox.erase(0, static_cast<std::size_t>(n));
                } else {
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
                    error = "cannot send: " + ErrnoText(errno);
                    endKey = Protocal::Exception;
                    break;
                }
            }
        }
        if (endKey) break;
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                in.append(chunk, static_cast<std::size_t>(n));
                if (!TakeMessages(s, in, offset, error)) endKey = Protocal::Exception;
                if (offset == in.size()) {
                    in.clear();
                    offset = 0;
                } else if (offset > (1 << 16)) {
                    in.erase(0, offset);
                    offset = 0;
                }
            } else if (n == 0) {
                if (in.size() > offset) {
                    error = "the peer closed the connection inside a message (" + std::to_string(in.size() - offset) +
                            " bytes of it received)";
                    endKey = Protocal::Exception;
                } else {
                    endKey = Protocal::Disconnect;
                }
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                error = "cannot receive: " + ErrnoText(errno);
                endKey = Protocal::Exception;
            }
        }
    }
    {
        std::lock_guard lock(s.mutex);
        s.fd = -1;
    }
    ::close(fd);
    if (endKey == Protocal::Disconnect)
        s.Report(Protocal::Disconnect, {});
    else if (endKey == Protocal::Exception)
        s.Report(Protocal::Exception, error);
    std::lock_guard lock(s.mutex);
    s.ended = true;
    s.outbox.clear();
}

}  // namespace

SocketClient::SocketClient(Options options, Sink sink) : m_state(std::make_shared<State>()) {
    m_state->options = std::move(options);
    m_state->sink = std::move(sink);
    // The pipe must exist before the thread starts, because the thread polls it from its first
    // connect attempt.
    if (::pipe2(m_state->wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("socket client: cannot make its wake pipe: " + ErrnoText(errno));
    std::thread(Run, m_state).detach();
}

SocketClient::~SocketClient() { Close(); }

// True means accepted, not delivered: a write error here leaves the frame in the outbox, and the
// thread meets the error and reports it.
bool SocketClient::Send(std::string payload) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->ended || m_state->closed) return false;
        std::string frame = Frame(payload);
        std::size_t sent = 0;
        // Nothing waiting: write at once on this thread (saves a hand-over to the
        // connection's thread); what the socket does not take waits in the outbox.
        if (m_state->fd >= 0 && m_state->outbox.empty()) {
            ssize_t n = ::send(m_state->fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent = static_cast<std::size_t>(n);
        }
        if (sent == frame.size()) return true;
        // Queues the frame from position `sent` on: if the socket took 600 of 1004 bytes, the last
        // 404 wait.
        m_state->outbox.append(frame, sent);
    }
    m_state->Wake();
    return true;
}

// Clearing the sink under the mutex is what silences later reports. Repeated calls do nothing, so
// the destructor may follow an explicit Close.
void SocketClient::Close() {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed) return;
        m_state->closed = true;
        m_state->sink = nullptr;
    }
    m_state->Wake();
}

bool SocketClient::open() const {
    std::lock_guard lock(m_state->mutex);
    return !m_state->ended && !m_state->closed;
}

std::string SocketClient::Frame(std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(4 + payload.size());
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out.append(payload);
    return out;
}

}  // namespace brimble
