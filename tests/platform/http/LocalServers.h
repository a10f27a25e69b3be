#pragma once
// Servers on loopback for the HTTP tests: a raw socket server that records what arrives on
// the wire, and nginx and tinyproxy instances run from a private temporary folder (own
// config, pid file and logs, a free port), stopped by PID. Every server binds 127.0.0.1.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SocketIo.h"

namespace brimble::testing {

// A port on 127.0.0.1 that was free a moment ago (for a server that binds it next).
int FreeLoopbackPort();
// A port on 127.0.0.1 that refuses connections for as long as the test program runs: a socket
// is bound to it and never listens, so no other program's server can take it meanwhile.
int RefusingLoopbackPort();
// A socket listening on a free port of 127.0.0.1 with this backlog, its port in `port`; -1
// when no socket could listen.
int ListenOnLoopback(int backlog, int* port);
// True when something accepts TCP connections on 127.0.0.1:port.
bool PortAccepts(int port);

// Runs main-thread tasks (MainThread::RunPending) until `done` holds, waiting for posted
// work between rounds. `bound` is a safety net against a hung test, not a timing assertion.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30));

// A temporary folder removed with everything in it when the object goes. Readable by everyone,
// so that a server running under another user (nginx's worker) can serve files from it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return _path; }
    std::string Write(const std::string& name, const std::string& content) const;  // returns the full path
    std::string Read(const std::string& name) const;

private:
    std::string _path;
};

// One HTTP request as it arrived: the head (request line and headers, raw) and the body.
struct RawRequest {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string Header(const std::string& name) const;  // first one, case-insensitive; "" if none
};

// Reads one request (head, then Content-Length bytes of body) from a socket. False on EOF.
bool ReadRawRequest(int fd, RawRequest& out);

// A loopback TCP server; each accepted connection is handed to `handler` on the server's
// thread (one connection at a time). The handler owns nothing: the socket is closed after it.
class RawServer {
public:
    using Handler = std::function<void(int fd)>;
    explicit RawServer(Handler handler, int backlog = 16);
    ~RawServer();
    int Port() const { return _port; }
    int Connections() const { return _connections.load(); }

private:
    int _listen = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _connections{0};
    std::atomic<int> _current{-1};  // the connection being handled, shut down on stop
    Handler _handler;
    std::thread _thread;
};

// A loopback listener that never accepts, its accept queue filled: a connection to it is
// never made, so a client's connect limit decides. Full() is false where the kernel took
// every connection anyway; a test then skips.
class FullBacklog {
public:
    FullBacklog();
    ~FullBacklog();
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;
    bool Full() const { return m_full; }
    int Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listen = -1;
    int m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

// Answers each request on a connection with `answer` and records what arrived.
struct RecordingServer {
    explicit RecordingServer(std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        : answer(std::move(reply)) {}
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    RawRequest Last() {
        std::lock_guard lock(mutex);
        return requests.empty() ? RawRequest{} : requests.back();
    }
    std::string Url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
    }

    std::mutex mutex;
    std::vector<RawRequest> requests;
    std::string answer;
    RawServer server{[this](int fd) {
        RawRequest request;
        while (ReadRawRequest(fd, request)) {
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }
            WriteAll(fd, answer);
        }
    }};
};

// The text of `path` once it is there and not empty (written whole by a program that renames
// it into place, such as a server's port file), or "" when `bound` passes first. Wakes on
// the changes of its folder rather than on a polling beat.
std::string WaitForFileText(const std::string& path, std::chrono::milliseconds bound);

// Starts `program` with `args` in a child process of its own (forked, so it inherits this
// process's open descriptors); the child ends with status 127 when the program cannot run.
// Reap it with WaitForExit.
pid_t StartProgram(const char* program, const std::vector<std::string>& args);

// Waits for the child `pid` to end, for at most `bound`, and reaps it (its wait status in
// `status`); false when it is still running. Wakes as the child ends, not on a polling beat.
bool WaitForExit(pid_t pid, std::chrono::milliseconds bound, int* status = nullptr);

// A child process started with argv, stopped with SIGTERM (then SIGKILL) by PID.
class ChildProcess {
public:
    ChildProcess() = default;
    // Output (stdout and stderr) goes to `outputPath`, or nowhere when it is empty.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath = {});
    ~ChildProcess() { Stop(); }
    ChildProcess(ChildProcess&& other) noexcept : _pid(other._pid) { other._pid = -1; }
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        if (this != &other) {
            Stop();
            _pid = other._pid;
            other._pid = -1;
        }
        return *this;
    }
    bool Running() const { return _pid > 0; }
    void Stop();  // SIGTERM, then SIGKILL when it has not ended within 3 s

private:
    pid_t _pid = -1;
};

// A server program run on a free loopback port from a private temporary folder, stopped
// when the object goes. Usable when Ok(); otherwise Error() says why it did not start.
class LocalDaemon {
public:
    bool Ok() const { return _ok; }
    const std::string& Error() const { return _error; }
    int Port() const { return _port; }

protected:
    LocalDaemon();
    TempDir _dir;
    int _port = 0;
    bool _ok = false;
    std::string _error;
    ChildProcess _process;
};

// nginx on a free loopback port. `httpBody` is the text inside `http { }`; every "@PORT@" in
// it becomes the port and every "@ROOT@" the instance's folder.
class Nginx : public LocalDaemon {
public:
    explicit Nginx(const std::string& httpBody);
    const std::string& Root() const { return _dir.Path(); }
    const TempDir& Dir() const { return _dir; }
    std::string AccessLog() const { return _dir.Read("access.log"); }
};

// tinyproxy on a free loopback port, allowing only loopback clients.
class Tinyproxy : public LocalDaemon {
public:
    Tinyproxy();
    std::string Log() const { return _dir.Read("tinyproxy.log"); }
};

// What a held route waits on: server threads that call Wait() stay until Release(), or
// until `bound` passes so that a failed test cannot hang its server for ever. Released
// when it goes.
class Latch {
public:
    Latch() = default;
    ~Latch() { Release(); }
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;
    void Wait(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, bound, [this] { return m_released; });
    }
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

}  // namespace brimble::testing
