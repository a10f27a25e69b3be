/*
 * Brings socket events from the connection's thread to the scripts on the frame update. The
 * client's callback puts events in a queue guarded by a mutex, each tagged with its connection's
 * number, and Update takes the whole queue and sends it on through the facade. Close and
 * SendConnect raise the number, which makes older events stale; this is tested when an event is
 * queued and again just before it is dispatched. Unload is final: later events are refused and
 * waiting ones are logged.
 */
#include "framework/NetworkManager.h"

#include <stdexcept>

#include "framework/AppConst.h"
#include "framework/NotiConst.h"
#include "framework/SocketClient.h"
#include "platform/engine/Log.h"
#include "platform/script/LuaError.h"

namespace brimble {
namespace {
// A template because Queued is private to NetworkManager: its name cannot be written here, but it
// can be deduced.
template <class Events>
void LogUndelivered(const Events& events) {
    for (const auto& q : events)
        engine::Log::Warning("NetworkManager unloaded: socket event " + std::to_string(q.event.key) + " (" +
                             std::to_string(q.event.buffer.size()) + " bytes) not delivered");
}
}  // namespace

NetworkManager::NetworkManager() = default;

NetworkManager::~NetworkManager() {
    // m_client is declared after the mutex and the queue, so it is destroyed before them and its
    // callback does not outlast what it uses.
    if (m_client) m_client->Close();
}

void NetworkManager::SendConnect() {
    if (AppConst::SocketAddress.empty()) throw std::invalid_argument("AppConst.SocketAddress is empty");
    if (AppConst::SocketPort < 1 || AppConst::SocketPort > 65535)
        throw std::invalid_argument("AppConst.SocketPort " + std::to_string(AppConst::SocketPort) +
                                    " is not a port (1 to 65535)");
    // Comes after the checks, so a bad address or port leaves an open connection as it was.
    Close();
    if (m_unloaded) return;
    std::uint64_t connection;
    {
        std::lock_guard lock(m_mutex);
        // Close has already raised the number once, so from 4 the new connection gets 6. The
        // callback captures this copy and keeps it when m_connection moves on.
        connection = ++m_connection;
    }
    SocketClient::Options options;
    options.host = AppConst::SocketAddress;
    options.port = AppConst::SocketPort;
    options.connectTimeout = ConnectTimeout;
    // Without the clamp a negative limit would turn into a huge unsigned size; -1 becomes 0 here,
    // as in SendMessage.
    options.maxMessageSize = static_cast<std::size_t>(std::max(MaxMessageSize, 0));
    try {
        m_client = std::make_unique<SocketClient>(
            options, [this, connection](int key, std::string buffer) { AddEventOf(connection, key, std::move(buffer)); });
    } catch (const std::exception& e) {
        // A client that cannot be created is reported as an event in a later Update, not thrown to
        // the caller.
        AddEventOf(connection, Protocal::Exception, e.what());
    }
}

void NetworkManager::SendMessage(const std::string& bytes) {
    if (!m_client) throw std::logic_error("not connected (call SendConnect first)");
    if (bytes.size() > static_cast<std::size_t>(std::max(MaxMessageSize, 0)))
        throw std::invalid_argument("message of " + std::to_string(bytes.size()) + " bytes is over MaxMessageSize (" +
                                    std::to_string(MaxMessageSize) + ")");
    m_client->Send(bytes);
}

void NetworkManager::Close() {
    if (m_client) {
        // Closed before the mutex is taken: the callback needs that mutex in AddEventOf, and a
        // close that waited for it would deadlock.
        m_client->Close();
        m_client.reset();
    }
    // The scripts are done with this connection: what it queued is dropped, and what is
    // still in the frame's batch is skipped by Update.
    std::lock_guard lock(m_mutex);
    ++m_connection;
    if (!m_unloaded) m_events.clear();
}

bool NetworkManager::connected() const { return m_client && m_client->open(); }

void NetworkManager::AddEvent(int key, std::string buffer) {
    std::uint64_t connection;
    {
        // The lock ends before AddEventOf, which takes the same non-recursive mutex. If the number
        // rises in between, the event is dropped.
        std::lock_guard lock(m_mutex);
        connection = m_connection;
    }
    AddEventOf(connection, key, std::move(buffer));
}

void NetworkManager::AddEventOf(std::uint64_t connection, int key, std::string buffer) {
    std::lock_guard lock(m_mutex);
    if (!m_unloaded && connection == m_connection)
        m_events.push_back(Queued{connection, SocketEvent{key, std::move(buffer)}});
}

bool NetworkManager::Current(std::uint64_t connection) {
    std::lock_guard lock(m_mutex);
    return !m_unloaded && connection == m_connection;
}

void NetworkManager::Unload() {
    if (m_client) {
        m_client->Close();
        m_client.reset();
    }
    std::deque<Queued> left;
    {
        std::lock_guard lock(m_mutex);
        // Emptying the queue and setting the flag under one lock leaves no gap: an event is either
        // in `left` or refused.
        left.swap(m_events);
        m_unloaded = true;
    }
    LogUndelivered(left);
}

void NetworkManager::OnDestroy() { Unload(); }

void NetworkManager::Dispatch(SocketEvent& event) {
    try {
        facade().SendMessageCommand(NotiConst::DISPATCH_MESSAGE, event);
    } catch (const script::LuaError& e) {
        if (!e.Logged()) engine::Log::Exception(e.what(), e.Traceback());
    } catch (const std::exception& e) {
        engine::Log::Error("Network.OnSocket(" + std::to_string(event.key) + "): " + e.what());
    }
}

void NetworkManager::Update() {
    std::deque<Queued> events;
    {
        std::lock_guard lock(m_mutex);
        // Swapped out so that handlers run without the mutex, which Close and AddEvent need. What
        // they queue waits for the next frame.
        events.swap(m_events);
    }
    while (!events.empty()) {
        if (unloaded()) break;  // a handler unloaded the manager: the rest is named in warnings
        // Taken off the batch before its handler runs, so the closing warnings name only events
        // that were not tried. If the handler of a 101 calls Close, a 104 behind it carries the
        // old number and is skipped without a warning.
        Queued q = std::move(events.front());
        events.pop_front();
        // A handler may have closed or replaced this event's connection.
        if (Current(q.connection)) Dispatch(q.event);
    }
    LogUndelivered(events);
}

}  // namespace brimble
