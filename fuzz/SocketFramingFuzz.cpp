// The socket client's framing: a loopback peer sends the input (split into writes whose size
// the first byte chooses) and closes. The client must report Connect, then every whole
// message in order, then exactly one Disconnect or Exception, and never a message over its
// limit; the messages are exactly the frames at the start of the input.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "LocalServers.h"
#include "framework/NotiConst.h"
#include "framework/SocketClient.h"

using namespace brimble;

namespace {

constexpr std::size_t kLimit = 4096;

std::mutex g_mutex;
std::string g_bytes;
std::size_t g_chunk = 1;

testing::RawServer& Server() {
    static testing::RawServer* server = new testing::RawServer([](int fd) {
        std::string bytes;
        std::size_t chunk;
        {
            std::lock_guard lock(g_mutex);
            bytes = g_bytes;
            chunk = g_chunk;
        }
        for (std::size_t at = 0; at < bytes.size(); at += chunk) testing::WriteAll(fd, bytes.substr(at, chunk));
    });
    return *server;
}

// The messages a correct reader finds at the start of `bytes`, and whether it ends cleanly
// (between two messages) or not (inside one, or with a length over the limit).
std::vector<std::string> Frames(const std::string& bytes, bool& clean) {
    std::vector<std::string> out;
    std::size_t at = 0;
    clean = true;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            clean = false;
            break;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t n = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
        if (n > kLimit || bytes.size() - at - 4 < n) {
            clean = false;
            break;
        }
        out.push_back(bytes.substr(at + 4, n));
        at += 4 + n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const std::size_t chunk = 1 + in.Byte() % 64;
    const std::string bytes = in.Rest();
    {
        std::lock_guard lock(g_mutex);
        g_bytes = bytes;
        g_chunk = chunk;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<int, std::string>> events;
    bool ended = false;
    SocketClient::Options options;
    options.host = "127.0.0.1";
    options.port = Server().Port();
    options.connectTimeout = 5;
    options.maxMessageSize = kLimit;
    {
        SocketClient client(options, [&](int key, std::string buffer) {
            std::lock_guard lock(mutex);
            events.emplace_back(key, std::move(buffer));
            if (key == Protocal::Disconnect || key == Protocal::Exception) ended = true;
            cv.notify_all();
        });
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended; })) fuzz::Fail("the connection never ended");
        lock.unlock();
        client.Close();
    }
    bool clean = true;
    const auto frames = Frames(bytes, clean);
    if (events.empty() || events.front().first != Protocal::Connect) fuzz::Fail("no Connect first");
    if (events.size() != frames.size() + 2) fuzz::Fail("messages lost or invented");
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (events[i + 1].first != Protocal::Message || events[i + 1].second != frames[i]) fuzz::Fail("a message differs");
    if (events.back().first != (clean ? Protocal::Disconnect : Protocal::Exception))
        fuzz::Fail(clean ? "a close between messages was not a Disconnect" : "a broken stream was not an Exception");
    return 0;
}
