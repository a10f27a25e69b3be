/*
 * Runs the loopback servers and child processes that the HTTP tests talk to, and supplies the
 * bounded waits around them. The raw servers get a socket that is already listening, so clients
 * can connect as soon as the constructor returns. The daemons work from a port number instead:
 * they write a config into their temporary folder, spawn the program and then try to connect until
 * it accepts. The outcome is left in _ok and _error rather than thrown, so a test checks Ok()
 * first.
 */
#include "LocalServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/engine/MainThread.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets this process's environment.
extern char** environ;

namespace brimble::testing {
namespace {

// Port and address are stored in network byte order. Port 0 lets the kernel choose a free port at
// bind, which getsockname then reveals.
sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "a" into "aa" and stops. `from` must not be empty, because an
// empty pattern matches everywhere and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Makes up to 500 attempts 10 ms apart, so about 5 seconds. When the spawn failed, Running() is
// false from the start and the answer comes without waiting.
bool WaitForPort(int port, const ChildProcess& process) {
    for (int i = 0; i < 500 && process.Running(); ++i) {
        if (PortAccepts(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

int RefusingLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error(std::string("no refusing loopback port: ") + std::strerror(errno));
    // Each call keeps one descriptor open on purpose: closing it would give the port back to the
    // system.
    return ntohs(addr.sin_port);  // the socket stays open until the program ends
}

// The kernel completes a connection once the port is listening, even before the server calls
// accept. The probe is a real connection, so a RawServer probed this way counts it in
// Connections().
bool PortAccepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // bound of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Waits only when no task ran. The short limit lets `done` be looked at again soon when
        // another thread changes its state without posting a task.
        if (engine::MainThread::RunPending() == 0) engine::MainThread::WaitForPosted(std::chrono::microseconds(200));
    }
    return true;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brimble-http-XXXXXX").string();
    // mkdtemp fills in the six X characters in place, hence the writable string. It creates the
    // folder with mode 0700, which is why the mode is widened below.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder: " + pattern);
    _path = pattern;
    // Workers of a server started as root run as another user: let them read the folder.
    ::chmod(_path.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!_path.empty()) std::filesystem::remove_all(_path, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    std::filesystem::path path = std::filesystem::path(_path) / name;
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and a program started next reads the whole content.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

// A file that cannot be opened reads as "", so the daemons can join logs into their error text
// without checking that each exists.
std::string TempDir::Read(const std::string& name) const {
    std::ifstream in(std::filesystem::path(_path) / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string RawRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

bool ReadRawRequest(int fd, RawRequest& out) {
    std::string data;
    char buffer[8192];
    size_t headEnd;
    // Searches everything received so far, because the blank line that ends the head may be split
    // between two recv calls.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<size_t>(n));
    }
    // Resets the result so that a caller reusing one object for several requests does not collect
    // the headers of earlier ones.
    out = RawRequest{};
    std::istringstream head(data.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // getline cuts at the line feed and leaves the carriage return of the CRLF behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.requestLine = line;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        out.headers.emplace_back(line.substr(0, colon), value);
    }
    // Body bytes often arrive together with the head. With a Content-Length of 10 and 4 bytes
    // already here, the loop below reads on for the other 6.
    out.body = data.substr(headEnd + 4);
    // Without the header the text is "", which strtoul turns into 0, so no body is waited for.
    const size_t length = std::strtoul(out.Header("Content-Length").c_str(), nullptr, 10);
    while (out.body.size() < length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        out.body.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

int ListenOnLoopback(int backlog, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

RawServer::RawServer(Handler handler, int backlog) : _handler(std::move(handler)) {
    _listen = ListenOnLoopback(backlog, &_port);
    _thread = std::thread([this] {
        while (!_stop.load()) {
            pollfd p{_listen, POLLIN, 0};
            // The 20 ms timeout limits how long the thread can go without looking at _stop.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(_listen, nullptr, nullptr);
            if (fd < 0) continue;
            _connections.fetch_add(1);
            // Published before _stop is read, while the destructor sets _stop before it reads
            // _current. Whichever comes first, either the handler is skipped or its socket is shut
            // down, so the join does not wait on a silent client.
            _current.store(fd);
            if (!_stop.load() && _handler) _handler(fd);
            // Cleared before the close, since the kernel may give the same number to another
            // descriptor afterwards.
            _current.store(-1);
            ::close(fd);
        }
    });
}

RawServer::~RawServer() {
    _stop.store(true);
    // Wake the accept loop at once, and a handler blocked on a connection the client keeps alive.
    ::shutdown(_listen, SHUT_RDWR);
    if (int fd = _current.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    // The thread polls and accepts on _listen, so it must have ended before that descriptor is
    // closed.
    if (_thread.joinable()) _thread.join();
    ::close(_listen);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath) {
    std::vector<char*> args;
    // The pointers refer to the strings in `argv`, which must stay unchanged until the spawn below
    // returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = outputPath.empty() ? "/dev/null" : outputPath;
    // File actions run in the order added: stdout is opened first, then stderr becomes a copy of
    // it, so both append to one file.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // On failure _pid stays -1, which makes Running() false and Stop() do nothing.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) _pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

void ChildProcess::Stop() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    // A true result means the child is already reaped, so the blocking waitpid is needed only
    // after SIGKILL. The pid is then forgotten, because the system may reuse the number.
    if (!WaitForExit(_pid, std::chrono::seconds(3))) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    _pid = -1;
}

std::string WaitForFileText(const std::string& path, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The folder is watched rather than the file, which may not exist yet or may be renamed into
    // place. The watch is set before the first read, so a change between reading and polling stays
    // queued and wakes the poll.
    const bool watching = watch >= 0 && ::inotify_add_watch(watch, folder.empty() ? "." : folder.c_str(),
                                                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) >= 0;
    std::string text;
    for (;;) {
        // Opened afresh each round, since a rename puts a different file under the same path.
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!text.empty() || left.count() <= 0) break;
        if (watching) {
            // A change of the folder wakes the wait; the cap covers a change before the watch.
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100))) > 0) {
                char events[4096];
                // Drains the queued events, or the next poll would return at once for old ones.
                // The descriptor is non-blocking, so the loop ends when the queue is empty.
                while (::read(watch, events, sizeof events) > 0) {}
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (watch >= 0) ::close(watch);
    return text;
}

// execv takes `program` as a path and does not search PATH, unlike the spawn in ChildProcess. If
// it fails, _exit ends the child without running the exit handlers or flushing the stdio buffers
// copied from the parent.
pid_t StartProgram(const char* program, const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    // The parent leaves here with the child's pid, or with -1 when fork failed.
    if (pid != 0) return pid;
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
}

bool WaitForExit(pid_t pid, std::chrono::milliseconds bound, int* status) {
    int ignored = 0;
    int* out = status ? status : &ignored;
    const auto end = std::chrono::steady_clock::now() + bound;
    auto left = [&end] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        // Clamped at 0 because poll takes a negative timeout as waiting without limit.
        return static_cast<int>(ms > 0 ? ms : 0);
    };
    // A process descriptor becomes readable when the child ends.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        // A signal may interrupt the poll; the retry uses only the time that is left, so the bound
        // still holds.
        while (::poll(&p, 1, left()) < 0 && errno == EINTR) {}
        ::close(fd);
        // After a timeout the child still runs, WNOHANG makes waitpid return 0, and the result is
        // false.
        return ::waitpid(pid, out, WNOHANG) == pid;
    }
    // A kernel without process descriptors: look every few milliseconds.
    for (;;) {
        const pid_t got = ::waitpid(pid, out, WNOHANG);
        if (got == pid) return true;
        // A negative result means there is nothing to wait for, such as a child already reaped, so
        // more polling would not help.
        if (got < 0 || left() == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FullBacklog::FullBacklog() {
    m_listen = ListenOnLoopback(0, &m_port);
    if (m_listen < 0) return;
    sockaddr_in addr = Loopback(m_port);
    // Linux keeps backlog + 1 connections queued; the next one's SYN is dropped, so its
    // connect does not complete.
    for (int i = 0; i < 16 && !m_full; ++i) {
        // Non-blocking, so connect returns at once and the poll below decides: a socket not
        // writable within 100 ms got no answer, which means the queue is full.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Fillers stay open until the destructor, as they hold the places in the queue.
        m_fillers.push_back(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        pollfd p{fd, POLLOUT, 0};
        m_full = ::poll(&p, 1, 100) == 0;
    }
}

FullBacklog::~FullBacklog() {
    for (int fd : m_fillers) ::close(fd);
    if (m_listen >= 0) ::close(m_listen);
}

// The port is chosen before the derived constructor's body runs, because the config text needs it.
LocalDaemon::LocalDaemon() : _port(FreeLoopbackPort()) {}

// The default access log is added only when `httpBody` does not mention access_log itself. The
// temporary paths point into the instance's own folder, so nothing depends on the system's default
// folders being writable.
Nginx::Nginx(const std::string& httpBody) {
    const std::string& root = _dir.Path();
    std::string conf =
        "daemon off;\n"
        "worker_processes 1;\n"
        "pid @ROOT@/nginx.pid;\n"
        "error_log @ROOT@/error.log warn;\n"
        "events { worker_connections 256; }\n"
        "http {\n" +
        std::string(httpBody.find("access_log") == std::string::npos ? "  access_log @ROOT@/access.log;\n" : "") +
        "  client_body_temp_path @ROOT@/body;\n"
        "  proxy_temp_path @ROOT@/proxy;\n"
        "  fastcgi_temp_path @ROOT@/fastcgi;\n"
        "  uwsgi_temp_path @ROOT@/uwsgi;\n"
        "  scgi_temp_path @ROOT@/scgi;\n" +
        httpBody + "\n}\n";
    // Runs over the whole text, so the placeholders work in `httpBody` as well as in the fixed
    // part.
    conf = ReplaceAll(ReplaceAll(conf, "@ROOT@", root), "@PORT@", std::to_string(_port));
    const std::string confPath = _dir.Write("nginx.conf", conf);
    // With "daemon off" nginx stays in the spawned process, so the pid held here is the one Stop()
    // must signal.
    _process = ChildProcess({"nginx", "-p", root, "-e", root + "/error.log", "-c", confPath}, root + "/stdout.log");
    _ok = WaitForPort(_port, _process);
    if (!_ok) _error = "nginx did not start: " + _dir.Read("error.log") + _dir.Read("stdout.log");
}

Tinyproxy::Tinyproxy() {
    const std::string& root = _dir.Path();
    std::string conf = "Port " + std::to_string(_port) +
                       "\n"
                       "Listen 127.0.0.1\n"
                       "Timeout 30\n"
                       "MaxClients 32\n"
                       "Allow 127.0.0.1\n"
                       "LogLevel Info\n"
                       "LogFile \"" +
                       root + "/tinyproxy.log\"\nPidFile \"" + root + "/tinyproxy.pid\"\n";
    // Run as root, it drops to an unprivileged user that must be able to write its log.
    if (::geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    // The log is created beforehand and opened to all users, as is the folder, so that tinyproxy
    // can write its log and pid file after giving up root.
    _dir.Write("tinyproxy.log", "");
    ::chmod((root + "/tinyproxy.log").c_str(), 0666);
    ::chmod(root.c_str(), 0777);
    const std::string confPath = _dir.Write("tinyproxy.conf", conf);
    // The -d option keeps tinyproxy in the foreground, so _process holds the server's own pid.
    _process = ChildProcess({"tinyproxy", "-d", "-c", confPath}, root + "/stdout.log");
    _ok = WaitForPort(_port, _process);
    if (!_ok) _error = "tinyproxy did not start: " + _dir.Read("stdout.log") + _dir.Read("tinyproxy.log");
}

}  // namespace brimble::testing
