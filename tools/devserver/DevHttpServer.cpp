/*
 * Serves HTTP on a loopback address with one accept thread and one worker thread per connection.
 * Call Bind, then Start; Stop ends the run and the destructor calls it too. Each worker loops over
 * reading a request, passing it to the shared handler and sending the answer, so the handler can
 * run on several threads at once. The mutex guards the lists of client sockets, worker threads and
 * ended thread ids, while the atomic stop flag is polled by every waiting loop.
 */
#include "DevHttpServer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace brimble::dev {
namespace {

constexpr std::size_t kMaxBody = 64u << 20;  // request bodies above 64 MiB are refused

std::string Lower(std::string s) {
    // The cast matters because tolower is undefined for negative char values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// send may take only part of the data, so it is repeated from where it stopped. MSG_NOSIGNAL makes
// a closed peer an ordinary error instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Splits first and decodes afterwards, so an encoded & or = stays inside its name or value. For
// "a=1&&b" the empty pair is skipped and b gets an empty value; a repeated name keeps its last
// value.
void ParseForm(const std::string& text, std::map<std::string, std::string>& out) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string name = UrlDecode(pair.substr(0, eq), true);
            std::string value = eq == std::string::npos ? "" : UrlDecode(pair.substr(eq + 1), true);
            out[name] = value;
        }
        // At the last pair end equals text.size(), so start moves one past it and the loop ends.
        start = end + 1;
    }
}

}  // namespace

// Decodes %XX escapes, and + when asked: "%41+b" becomes "A b" in a form. An incomplete or non-hex
// escape is copied as it stands, so "100%" stays unchanged.
std::string UrlDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Names match in any letter case and the first match wins. An absent header and an empty one both
// give an empty text.
std::string DevRequest::Header(const std::string& name) const {
    std::string want = Lower(name);
    for (auto& [n, v] : headers)
        if (Lower(n) == want) return v;
    return {};
}

// The body is parsed after the query into the same map, so its values win: query a=1 with body a=2
// gives 2. A non-empty body is parsed whatever its Content-Type.
std::map<std::string, std::string> DevRequest::Params() const {
    std::map<std::string, std::string> out;
    ParseForm(query, out);
    if (Lower(Header("Content-Type")).find("application/x-www-form-urlencoded") != std::string::npos || !body.empty())
        ParseForm(body, out);
    return out;
}

DevHttpServer::DevHttpServer(Handler handler) : m_handler(std::move(handler)) {}

// The threads use this object, so they must be joined before its members go.
DevHttpServer::~DevHttpServer() { Stop(); }

// Takes only a numeric address, since no name is looked up, and returns the port actually bound.
// With port 0 the system picks a free one.
int DevHttpServer::Bind(const std::string& host, int port) {
    // sockaddr_storage is large enough and aligned for either address family.
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = AF_INET;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // s_addr is in network byte order, hence ntohl before the top byte is taken. Any IPv4
        // address whose first byte is 127 passes.
        if ((ntohl(v4.s_addr) >> 24) != 127)
            throw std::runtime_error("refusing to listen on " + host + ": not a loopback address");
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr = v4;
        len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6))
            throw std::runtime_error("refusing to listen on " + host + ": not a loopback address");
        family = AF_INET6;
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = v6;
        len = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("not an IP address: " + host);
    }
    m_listenFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_listenFd, 128) != 0) {
        // The error text is taken before close, which may overwrite errno.
        std::string error = std::strerror(errno);
        ::close(m_listenFd);
        // Back to -1 so that Stop does not close a descriptor number that may belong to something
        // else by then.
        m_listenFd = -1;
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + error);
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof(bound);
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    m_port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                               : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return m_port;
}

// Bind must have succeeded before, as the loop polls its socket. Clients that connect between the
// two calls wait in the listen queue.
void DevHttpServer::Start() {
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first, so no worker can be added while the others are being ended.
// Only the first call does the work; nothing here resets the flag, so one object serves one run.
void DevHttpServer::Stop() {
    if (m_stopping.exchange(true)) return;
    if (m_listenFd >= 0) ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable()) m_acceptThread.join();
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = -1;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // Shutting down wakes a worker blocked in poll, recv or send. The worker still closes the
        // descriptor itself.
        for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
        workers.swap(m_workers);
        m_ended.clear();
    }
    // Joined without the mutex, because each worker takes it at the end of Serve and would
    // otherwise wait for ever.
    for (auto& t : workers)
        if (t.joinable()) t.join();
}

void DevHttpServer::AcceptLoop() {
    while (!m_stopping.load()) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The timeout lets the loop see a stop within 100 ms even if no client connects.
        int r = ::poll(&p, 1, 100);
        if (r <= 0) continue;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // Held to the end of the pass, so a very short connection cannot report its end before its
        // thread is in m_workers.
        std::lock_guard lock(m_mutex);
        if (m_stopping.load()) {
            ::close(fd);
            break;
        }
        // Threads of connections that have ended are joined here, so that a long-running
        // server does not keep one thread (and its stack) per connection it ever had.
        std::vector<std::thread> ended;
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (std::find(m_ended.begin(), m_ended.end(), it->get_id()) != m_ended.end()) {
                ended.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
        // The ids must go once their threads are taken out: the system may give a later thread the
        // same id, which would then be taken for ended.
        m_ended.clear();
        m_clients.push_back(fd);
        m_workers.emplace_back([this, fd] { Serve(fd); });
        // Joining under the lock cannot deadlock: a worker adds its id while holding the mutex, so
        // it has already released it.
        for (auto& t : ended) t.join();  // each has only its return left
    }
}

namespace {

// One connection's reading side: the bytes received and not yet taken.
class Connection {
public:
    Connection(int fd, const std::atomic<bool>& stopping) : m_fd(fd), m_stopping(stopping) {}

    // Waits for more bytes (polling, so a stop is seen within 200 ms); false when the peer
    // closed, on an error, or when the server stops.
    bool ReadMore() {
        for (;;) {
            if (m_stopping.load()) return false;
            pollfd p{m_fd, POLLIN, 0};
            int r = ::poll(&p, 1, 200);
            // A timeout only leads back to the check of the stop flag.
            if (r == 0) continue;
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            // poll also returns for a hang-up or an error; recv then reports it as 0 or -1.
            ssize_t n = ::recv(m_fd, m_chunk, sizeof(m_chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_buffer.append(m_chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    // The request line and headers, without the blank line; nothing when the connection ends
    // first or the head grows past 1 MiB.
    std::optional<std::string> ReadHead() {
        std::size_t headerEnd;
        // The size is tested before each read, so the buffer can pass the limit by at most one
        // chunk.
        while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (m_buffer.size() > (1 << 20) || !ReadMore()) return std::nullopt;
        std::string head = m_buffer.substr(0, headerEnd);
        // Drops the blank line too. What follows is the start of the body or the next request and
        // stays in the buffer.
        m_buffer.erase(0, headerEnd + 4);
        return head;
    }

    // The next `length` bytes; false when the connection ends first.
    bool ReadBody(std::size_t length, std::string& body) {
        // Body bytes that arrived together with the head are already in the buffer and count here.
        while (m_buffer.size() < length)
            if (!ReadMore()) return false;
        body = m_buffer.substr(0, length);
        m_buffer.erase(0, length);
        return true;
    }

private:
    int m_fd;
    // Refers to the server's own flag; the server outlives the connection because it joins the
    // workers.
    const std::atomic<bool>& m_stopping;
    std::string m_buffer;
    char m_chunk[65536];
};

// The request line and the headers into `req`; false when the request line is malformed.
bool ParseHead(const std::string& head, DevRequest& req, bool& http10) {
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // The target is what lies between the first and the last space: "GET /a?x=1 HTTP/1.1" gives
    // the target /a?x=1. With fewer than two spaces the line is refused.
    std::size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    http10 = requestLine.substr(sp2 + 1) == "HTTP/1.0";
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        std::size_t colon = line.find(':');
        // A line without a colon is skipped, not treated as an error.
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            req.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = e + 2;
    }
    // The query is cut off before decoding, so an encoded question mark stays part of the path.
    // The query itself stays encoded until Params splits it.
    std::size_t q = req.target.find('?');
    req.path = UrlDecode(req.target.substr(0, q), false);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    return true;
}

// The announced body length: 0 without Content-Length, nothing when it is not a plain number
// or announces more than a development server will hold (answered 400 instead of taking the
// server down or growing without bound).
std::optional<std::size_t> BodyLength(const DevRequest& req) {
    auto cl = req.Header("Content-Length");
    if (cl.empty()) return 0;
    // ParseHead has already removed leading blanks.
    cl.erase(cl.find_last_not_of(" \t") + 1);
    // At most nine digits keeps stoull from overflowing. Nine digits still reach 999999999, above
    // the limit of 67108864, so the value is compared as well.
    if (cl.empty() || cl.size() > 9 || cl.find_first_not_of("0123456789") != std::string::npos || std::stoull(cl) > kMaxBody)
        return std::nullopt;
    return std::stoull(cl);
}

// Whether the answer carries its body (not for 204, 304 and HEAD).
bool HasBody(const DevRequest& req, const DevResponse& res) {
    return !(res.status == 304 || res.status == 204 || req.method == "HEAD");
}

// The status line and headers of an answer, with the blank line.
std::string ResponseHead(const DevRequest& req, const DevResponse& res, bool close) {
    // The handler's headers are copied as they are. For a 10-byte body, GET with status 200
    // announces 10, GET with 304 announces 0 and HEAD announces 10.
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
    bool hasType = false;
    for (auto& [n, v] : res.headers) {
        out += n + ": " + v + "\r\n";
        if (Lower(n) == "content-type") hasType = true;
    }
    if (!hasType) out += "Content-Type: application/octet-stream\r\n";
    const bool isHead = req.method == "HEAD";
    // A HEAD answer announces the length of the body a GET would carry.
    out += "Content-Length: " + std::to_string(!HasBody(req, res) && !isHead ? 0 : res.body.size()) + "\r\n";
    out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    return out;
}

// The head and the first `cutAfter` bytes of the body, then a reset.
void SendCut(int fd, std::string out, const std::string& body, std::size_t cutAfter) {
    // The head already announces the full length, so the client can tell that the body is short. A
    // cutAfter of 0 sends the head alone.
    out.append(body, 0, std::min(body.size(), cutAfter));
    SendAll(fd, out);
    // The bytes sent reach the client before the reset (at most 2 s of waiting), so that it
    // holds exactly that much of the body.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int unsent = 0;
    while (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A reset, not an orderly end: the client sees the transfer break.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

}  // namespace

DevResponse DevHttpServer::Dispatch(const DevRequest& req) {
    DevResponse res;
    try {
        m_handler(req, res);
    } catch (const std::exception& e) {
        // Starts afresh, so nothing the handler had set before it threw, such as headers or a
        // delay, gets into the 500 answer.
        res = DevResponse{};
        res.status = 500;
        res.body = std::string("handler failed: ") + e.what();
    }
    return res;
}

// Sleeps in slices of 10 ms so that Stop need not wait out a long delay. Only the calling
// connection's thread is held up.
void DevHttpServer::Delay(double seconds) const {
    if (seconds <= 0) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!m_stopping.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Runs on the connection's own thread and handles its requests one after another while the
// connection is kept alive. Every way out of the loop leads to the same cleanup below.
void DevHttpServer::Serve(int fd) {
    Connection connection(fd, m_stopping);
    for (;;) {
        std::optional<std::string> head = connection.ReadHead();
        if (!head) break;
        DevRequest req;
        bool http10 = false;
        if (!ParseHead(*head, req, http10)) break;
        std::optional<std::size_t> length = BodyLength(req);
        if (!length) {
            // Without a usable length the start of the next request cannot be found, so the
            // connection has to end after this answer.
            SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
        if (!connection.ReadBody(*length, req.body)) break;
        // Counts requests that were received whole, before the handler sees them.
        m_requests.fetch_add(1);

        DevResponse res = Dispatch(req);
        Delay(res.delaySeconds);
        // A dropped request ends without a byte of answer, but only after its delay has passed.
        if (res.drop || m_stopping.load()) break;
        bool close = http10 || Lower(req.Header("Connection")) == "close";
        const std::string answer = ResponseHead(req, res, close);
        // A negative cutAfter means no cut. Answers without a body are sent normally.
        if (res.cutAfter >= 0 && HasBody(req, res)) {
            SendCut(fd, answer, res.body, static_cast<std::size_t>(res.cutAfter));
            break;
        }
        if (!SendAll(fd, HasBody(req, res) ? answer + res.body : answer) || close) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(m_mutex);
    // Removed from the list before it is closed and under the same lock. Otherwise the number
    // could be reused for a new connection and Stop could shut down the wrong one.
    std::erase(m_clients, fd);
    ::close(fd);
    m_ended.push_back(std::this_thread::get_id());
}

// Turns a complete 200 answer into a 206 when the request asks for "bytes=N-"; other range forms
// keep the whole body. With 10 bytes, "bytes=4-" gives Content-Range "bytes 4-9/10" and the last 6
// bytes.
void AnswerRange(const DevRequest& req, DevResponse& res, const std::string& etag) {
    if (res.status != 200) return;
    res.headers.emplace_back("ETag", etag);
    res.headers.emplace_back("Accept-Ranges", "bytes");
    const std::string range = req.Header("Range");
    // The prefix test comes first, so back() is never called on an empty text.
    if (range.rfind("bytes=", 0) != 0 || range.back() != '-') return;
    // Seven is the prefix's six characters plus the closing dash. "bytes=-" therefore leaves an
    // empty number, which is refused next.
    const std::string first = range.substr(6, range.size() - 7);
    // Eighteen digits fit in 64 bits, so stoull cannot overflow.
    if (first.empty() || first.size() > 18 || first.find_first_not_of("0123456789") != std::string::npos) return;
    const std::size_t from = std::stoull(first);
    if (from >= res.body.size()) return;
    // A differing tag means the client holds part of another body, so it gets the whole new one.
    if (const std::string ifRange = req.Header("If-Range"); !ifRange.empty() && ifRange != etag) return;
    res.status = 206;
    // Written before the erase, because it needs the full size.
    res.headers.emplace_back("Content-Range", "bytes " + first + "-" + std::to_string(res.body.size() - 1) + "/" +
                                                  std::to_string(res.body.size()));
    res.body.erase(0, from);
}

}  // namespace brimble::dev
