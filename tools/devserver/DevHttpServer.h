#pragma once
// A small HTTP/1.1 server for the development server and the tests: one thread per
// connection, keep-alive, request bodies read for every method (a GET may carry a form),
// loopback addresses only. A malformed Content-Length, or one above 64 MiB, is answered 400
// and the connection closed. A handler may answer, delay its answer, drop the connection
// without answering, or reset it part-way through the body, so that clients' recovery can be
// tried.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brimble::dev {

struct DevRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // decoded path, without the query
    std::string query;   // raw query text after "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string Header(const std::string& name) const;  // case-insensitive; empty when absent
    // Form fields from the query and, for a form body, from the body (URL-decoded).
    std::map<std::string, std::string> Params() const;
};

struct DevResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double delaySeconds = 0;     // wait before answering
    bool drop = false;           // close the connection without an answer
    std::int64_t cutAfter = -1;  // send the head and this many body bytes, then reset the connection
};

// Gives `res` (a 200 answer holding the whole body) the validator `etag` and, for a request
// with "Range: bytes=FIRST-" whose If-Range (when present) is that validator, turns it into the
// 206 answer of the rest from FIRST on.
void AnswerRange(const DevRequest& req, DevResponse& res, const std::string& etag);

std::string UrlDecode(const std::string& text, bool plusIsSpace);

class DevHttpServer {
public:
    using Handler = std::function<void(const DevRequest&, DevResponse&)>;

    explicit DevHttpServer(Handler handler);
    ~DevHttpServer();

    // Binds a loopback address ("127.0.0.1", "::1" or another 127.x address); port 0 picks a
    // free one. Throws std::runtime_error naming the problem (not loopback, in use).
    int Bind(const std::string& host, int port);
    // Serves on a background thread until Stop.
    void Start();
    void Stop();
    int port() const { return m_port; }
    std::uint64_t requestCount() const { return m_requests.load(); }

private:
    void AcceptLoop();
    // One connection: requests read, handed to the handler and answered until either side
    // closes it.
    void Serve(int fd);
    // The handler's answer; 500 when it throws.
    DevResponse Dispatch(const DevRequest& req);
    // Waits `seconds`, or until the server stops.
    void Delay(double seconds) const;

    Handler m_handler;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_requests{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::vector<int> m_clients;
    std::vector<std::thread> m_workers;
    std::vector<std::thread::id> m_ended;  // workers whose connection has ended
};

}  // namespace brimble::dev
