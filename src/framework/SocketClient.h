#pragma once
// One TCP connection of the socket client, with its own I/O thread.
//
// Wire format: each message is a 4-byte big-endian length N followed by N bytes.
//
// What it promises:
// - The constructor returns at once; name resolution, the connect and all reads and writes
//   happen on the connection's thread. Each outcome is reported once through the sink, in this
//   order: Connect (101, empty) when the connection is made, then Message (104, the payload)
//   for each whole message received, however its bytes arrive; the connection ends with
//   exactly one of Disconnect (103, empty: the peer closed between messages) or Exception
//   (102, the error's text: resolution or connect failed or timed out, a read or write failed,
//   the peer announced a message over the size limit, or it closed inside a message).
// - An announced length over maxMessageSize ends the connection; no buffer of that size is
//   ever allocated. Buffers grow only with the bytes that actually arrive.
// - Send queues one framed message; queued messages are written in order once connected.
// - Close ends the connection at once and reports nothing more: the sink is never called
//   after Close returns. It never waits for the thread (a slow name lookup cannot stall the
//   caller); the thread ends by itself.
// The sink is called on the connection's thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace brimble {

class SocketClient {
public:
    using Sink = std::function<void(int key, std::string buffer)>;
    struct Options {
        std::string host;  // host name, IPv4 or IPv6 address
        int port = 0;
        double connectTimeout = 10;            // seconds, name lookup and connect together
        std::size_t maxMessageSize = 1 << 20;  // largest payload accepted and sent
    };

    SocketClient(Options options, Sink sink);
    ~SocketClient();  // Close()
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Queues one message. Returns false (nothing queued) once the connection has ended.
    bool Send(std::string payload);
    void Close();
    // False once the connection has ended or been closed.
    bool open() const;

    // The 4-byte big-endian length prefix and the payload.
    static std::string Frame(std::string_view payload);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace brimble
