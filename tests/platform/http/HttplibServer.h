#pragma once
// An in-process HTTP server on a free 127.0.0.1 port, on its own thread, for tests.
#include <httplib.h>

#include <string>
#include <thread>

#include "LocalServers.h"

namespace brimble::testing {

class HttplibServer {
public:
    // Register routes on Server() before Start().
    httplib::Server& Server() { return _server; }
    // A held route: GET `path` answers `body` only once `release` opens (or its bound passes).
    // The latch must outlive the server, or be released before the server goes.
    void HoldRoute(const std::string& path, Latch& release, std::string body) {
        _server.Get(path, [&release, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
            release.Wait();
            res.set_content(body, "text/plain");
        });
    }
    int Start() {
        // One request per connection: a kept-alive client connection would hold the
        // server's stop for its keep-alive time. Keep-alive is tested against nginx.
        _server.set_keep_alive_max_count(1);
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return _port;
    }
    ~HttplibServer() {
        _server.stop();
        if (_thread.joinable()) _thread.join();
    }
    int Port() const { return _port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(_port) + path; }

private:
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
};

}  // namespace brimble::testing
