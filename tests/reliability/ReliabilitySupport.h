#pragma once
// What the reliability tests share: a game of two phases (packaged files with their indexes
// and a newer version on the resource server, one large file among them), a loopback file
// server that can stream a file slowly and report what it sends, and the checks that every
// file is one of its known versions and that the store is sound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GameManagerHarness.h"
#include "LocalServers.h"
#include "framework/AppConst.h"
#include "resources/AtomicFile.h"
#include "resources/FileDigest.h"

namespace brimble::reliability {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that differ for every seed.
inline std::string Pattern(std::size_t size, int seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 2654435761u + seed * 40503u) >> 11);
    return out;
}

// The game: the package holds both phases' files; the server has newer versions of some,
// the same bytes for others, files the package lacks, and leaves one packaged file out of
// its index (so a complete pass removes it). The large file is big enough that it is written
// off the main thread.
struct Game {
    static constexpr std::size_t kLargeBytes = 6 << 20;
    Files packagedLaunch, packagedGame, serverLaunch, serverGame;

    Game() {
        packagedLaunch = {
            {"lua/Main.lua", "main v1"}, {"lua/Launcher/Launcher.lua", "launcher v1"}, {"lua/common.lua", "common v1"}};
        packagedGame = {{"lua/Game/G0.lua", "g0 v1"},
                        {"lua/Game/G1.lua", "g1 v1"},
                        {"lua/Game/G2.lua", "g2 v1"},
                        {"lua/Game/Old.lua", "only packaged"},
                        {"res/big.bnd", Pattern(kLargeBytes, 1)}};
        serverLaunch = {{"lua/Main.lua", "main v2"},
                        {"lua/Launcher/Launcher.lua", "launcher v1"},
                        {"lua/common.lua", "common v2"},
                        {"lua/extra.lua", "extra v2"}};
        serverGame = {{"lua/Game/G0.lua", "g0 v2"},
                      {"lua/Game/G1.lua", "g1 v1"},
                      {"lua/Game/G2.lua", "g2 v2"},
                      {"res/small.bnd", Pattern(3000, 5)},
                      {"res/big.bnd", Pattern(kLargeBytes, 2)},
                      {"res/late.bnd", Pattern(5000, 7)}};
    }

    void Package(const std::string& content) const {
        WriteAll(content + "/" + AppConst::LAUNCH_FILE_NAME, testing::IndexOf(packagedLaunch));
        WriteAll(content + "/" + AppConst::GAME_FILE_NAME, testing::IndexOf(packagedGame));
        for (const Files* files : {&packagedLaunch, &packagedGame})
            for (auto& [path, bytes] : *files) WriteAll(content + "/" + path, bytes);
    }

    // Every path of the four indexes with the versions it may have.
    std::map<std::string, std::set<std::string>> Versions() const {
        std::map<std::string, std::set<std::string>> out;
        for (const Files* files : {&packagedLaunch, &packagedGame, &serverLaunch, &serverGame})
            for (auto& [path, bytes] : *files) out[path].insert(bytes);
        return out;
    }
    // What the data folder holds once both passes are done: the server's files.
    std::map<std::string, std::string> Final() const {
        std::map<std::string, std::string> out;
        for (const Files* files : {&serverLaunch, &serverGame})
            for (auto& [path, bytes] : *files) out[path] = bytes;
        return out;
    }
    // The packaged files the server's indexes no longer list: removed by a complete pass.
    std::vector<std::string> Removed() const {
        std::vector<std::string> out;
        const auto final = Final();
        for (const Files* files : {&packagedLaunch, &packagedGame})
            for (auto& [path, bytes] : *files)
                if (!final.count(path)) out.push_back(path);
        return out;
    }
};

using testing::ListenOnLoopback;

// Faults the FileServer can play on one path.
struct PathFault {
    int status = 0;          // answer with this status and a short body
    std::string body;        // non-empty: these bytes instead of the file's (garbage, a wrong digest)
    bool drop = false;       // close the connection without an answer
    std::size_t cutAt = 0;   // announce the whole body, send this many bytes, then close
    bool reset = false;      // with cutAt: end with a reset instead of a close
    int dripMs = 0;          // pause this long between chunks of 1 KiB
    int delayMs = 0;         // wait this long before answering
    std::string redirectTo;  // answer 302 with this Location
    int times = -1;          // how many requests the fault applies to (-1: all)
};

// An HTTP server on 127.0.0.1 over plain sockets, one thread per connection and one request
// per connection, serving files from memory. Bodies of 1 MiB and more go out in chunks of
// 64 KiB with a millisecond between them. OnRequest runs when a request has arrived, before
// it is answered; OnSent after each chunk of a body.
class FileServer {
public:
    std::function<void(const std::string& path)> onRequest;
    std::function<void(const std::string& path, std::size_t sent, std::size_t total)> onSent;

    FileServer() {
        m_listen = ListenOnLoopback(64, &m_port);
        m_accept = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_listen, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0) continue;
                std::lock_guard lock(m_mutex);
                // Connections that have ended give their threads back.
                for (auto it = m_workers.begin(); it != m_workers.end();) {
                    if (*it->done) {
                        it->thread.join();
                        it = m_workers.erase(it);
                    } else {
                        ++it;
                    }
                }
                m_open.insert(fd);
                auto done = std::make_shared<std::atomic<bool>>(false);
                m_workers.push_back({std::thread([this, fd, done] {
                                         Serve(fd);
                                         *done = true;
                                     }),
                                     done});
            }
        });
    }
    ~FileServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);  // wakes the accept loop at once
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
        }
        m_accept.join();
        for (auto& w : m_workers) w.thread.join();
        ::close(m_listen);
    }

    void Put(const Files& files, const std::string& indexName) {
        std::lock_guard lock(m_mutex);
        m_files[indexName] = testing::IndexOf(files);
        for (auto& [path, bytes] : files) m_files[path] = bytes;
    }
    void PutRaw(const std::string& path, const std::string& bytes) {
        std::lock_guard lock(m_mutex);
        m_files[path] = bytes;
    }
    void Fault(const std::string& path, PathFault fault) {
        std::lock_guard lock(m_mutex);
        m_faults[path] = std::move(fault);
    }
    void ClearFaults() {
        std::lock_guard lock(m_mutex);
        m_faults.clear();
    }
    int Count(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count(m_requests.begin(), m_requests.end(), path));
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }

private:
    void Serve(int fd) {
        testing::RawRequest request;
        if (testing::ReadRawRequest(fd, request)) Answer(fd, request);
        std::lock_guard lock(m_mutex);
        m_open.erase(fd);
        ::close(fd);
    }

    bool Send(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void Answer(int fd, const testing::RawRequest& request) {
        // "GET /path?query HTTP/1.1"
        std::string target = request.requestLine.substr(request.requestLine.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        std::string path =
            target.substr(1, target.find('?') == std::string::npos ? std::string::npos : target.find('?') - 1);
        std::string bytes;
        bool found;
        PathFault fault;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(path);
            auto it = m_files.find(path);
            found = it != m_files.end();
            if (found) bytes = it->second;
            if (auto f = m_faults.find(path); f != m_faults.end() && f->second.times != 0) {
                fault = f->second;
                if (f->second.times > 0) --f->second.times;
            }
        }
        if (onRequest) onRequest(path);
        if (fault.delayMs) {
            for (int waited = 0; waited < fault.delayMs && !m_stop; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fault.drop || m_stop) return;
        std::string head;
        if (fault.status) {
            bytes = "injected";
            head = "HTTP/1.1 " + std::to_string(fault.status) + " Injected\r\n";
        } else if (!fault.redirectTo.empty()) {
            bytes.clear();
            head = "HTTP/1.1 302 Found\r\nLocation: " + fault.redirectTo + "\r\n";
        } else if (!fault.body.empty()) {
            head = "HTTP/1.1 200 OK\r\n";
            bytes = fault.body;
        } else if (!found) {
            bytes = "not found";
            head = "HTTP/1.1 404 Not Found\r\n";
        } else {
            head = "HTTP/1.1 200 OK\r\n";
        }
        head += "Content-Length: " + std::to_string(bytes.size()) + "\r\nConnection: close\r\n\r\n";
        if (!Send(fd, head.data(), head.size())) return;
        const std::size_t limit = fault.cutAt && fault.cutAt < bytes.size() ? fault.cutAt : bytes.size();
        const bool chunked = fault.dripMs || bytes.size() >= (1u << 20);
        const std::size_t chunk = fault.dripMs ? 1024 : chunked ? 64 * 1024 : limit;
        for (std::size_t sent = 0; sent < limit && !m_stop;) {
            std::size_t n = std::min(chunk, limit - sent);
            if (!Send(fd, bytes.data() + sent, n)) return;
            sent += n;
            if (onSent) onSent(path, sent, bytes.size());
            if (chunked) std::this_thread::sleep_for(std::chrono::milliseconds(fault.dripMs ? fault.dripMs : 1));
        }
        if (limit < bytes.size() && fault.reset) {
            linger hard{1, 0};  // a close with unsent data discarded: the peer sees a reset
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::mutex m_mutex;
    std::set<int> m_open;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_workers;
    std::map<std::string, std::string> m_files;
    std::map<std::string, PathFault> m_faults;
    std::vector<std::string> m_requests;
};

// Files under `folder` whose name ends in the temporary suffix of AtomicFile.
inline std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().string().find(AtomicFile::TempSuffix) != std::string::npos) out.push_back(it->path().string());
    return out;
}

// The result of SQLite's own check of a store file ("ok" when sound). Opened for writing, as
// the next start opens it, so that a save cut short is rolled back from its journal first.
inline std::string StoreCheck(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string error = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return error;
    }
    std::string result;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    } else {
        result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

}  // namespace brimble::reliability
