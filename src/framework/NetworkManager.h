#pragma once
// The socket client manager ("NetworkManager"): a TCP client the scripts talk to their game
// server with, and the forwarding of its events to the scripts.
//
// The scripts set AppConst.SocketAddress (host name, IPv4 or IPv6 address) and
// AppConst.SocketPort and call SendConnect(); SendMessage(bytes) sends one message;
// Close() ends the connection. On the wire each message is a 4-byte big-endian length N
// followed by N bytes (docs/socket-client.md).
//
// Events are queued under their Protocal key and forwarded, at the start of the manager's
// frame update and in arrival order, as "DispatchMessage" (body: SocketEvent), which calls
// Network.OnSocket(key, buffer) with the buffer a Lua string:
//   101 (empty)            the connection is made;
//   104 (the payload)      one whole message received (an empty payload is a message too);
//   103 (empty)            the peer closed the connection;
//   102 (the error's text) connecting failed or timed out, or the connection broke (also: a
//                          message announced over MaxMessageSize, the peer closing inside a
//                          message).
// Every event of a frame's batch reaches the scripts even when an earlier one raised an error.
//
// Connect and I/O run on the connection's own thread. Close() (and SendConnect() while a
// connection is open, which closes it first) ends the connection without an event: the
// scripts asked for it. From then on nothing of that connection reaches the scripts, not even
// events already queued or taken into the frame's batch: after a new SendConnect() only the
// new connection's events are delivered. Unload() (the resource
// manager's destroy step) closes the connection and stops forwarding; events still queued
// then are not delivered, and each is named in a warning of the log.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "framework/Base.h"
#include "framework/StartUpCommand.h"

namespace brimble {

class SocketClient;

class NetworkManager : public Manager {
public:
    // Seconds for the name lookup and connect together; at the end of it: 102.
    static inline double ConnectTimeout = 10;
    // Largest payload in bytes, both ways: a larger announced length ends the connection
    // with 102; SendMessage of a larger one raises.
    static inline int MaxMessageSize = 1 << 20;

    NetworkManager();
    ~NetworkManager() override;

    // Connects to AppConst.SocketAddress:SocketPort (closing an open connection first).
    // Raises when the address is empty or the port is not 1 to 65535.
    void SendConnect();
    // Sends one message. Raises when there is no connection (never made, or closed with
    // Close) and when the payload is over MaxMessageSize. After the connection has ended
    // by itself (its 102 or 103 may still be queued) the message is dropped.
    void SendMessage(const std::string& bytes);
    // Ends the connection, if any; no event follows.
    void Close();
    bool connected() const;

    // Queues an event of the current connection.
    void AddEvent(int key, std::string buffer);
    // Closes the connection and stops forwarding; queued events are logged, not delivered.
    void Unload();
    bool unloaded() const { return m_unloaded; }

protected:
    void Update() override;
    void OnDestroy() override;

private:
    struct Queued {
        std::uint64_t connection;
        SocketEvent event;
    };
    void AddEventOf(std::uint64_t connection, int key, std::string buffer);
    // Whether events of `connection` still go to the scripts.
    bool Current(std::uint64_t connection);
    void Dispatch(SocketEvent& event);

    std::mutex m_mutex;
    std::deque<Queued> m_events;
    // Raised by every SendConnect and Close: events carry the number they were queued under,
    // and only those of the current number are delivered.
    std::uint64_t m_connection = 0;
    bool m_unloaded = false;
    std::unique_ptr<SocketClient> m_client;
};

}  // namespace brimble
