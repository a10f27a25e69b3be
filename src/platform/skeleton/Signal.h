#pragma once
// Signal: a notification with any number of subscribers, each identified by the handle that
// Subscribe returns, so that a subscriber can leave again (a std::function cannot be compared).
//
// Emit calls the subscribers in the order they subscribed. A subscriber that unsubscribes
// itself or another one during Emit is honoured at once (a removed subscriber is not called
// afterwards); one that subscribes during Emit is first called by the next Emit. An
// exception thrown by a subscriber leaves Emit and reaches its caller; the later subscribers
// do not get that notification.
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace brimble::skeleton {

template <class... Args>
class Signal {
public:
    using Handler = std::function<void(Args...)>;

    int Subscribe(Handler handler) {
        m_entries.push_back({m_next, std::make_shared<Handler>(std::move(handler))});
        return m_next++;
    }
    void Unsubscribe(int handle) {
        std::erase_if(m_entries, [handle](const Entry& e) { return e.handle == handle; });
    }
    void Clear() { m_entries.clear(); }
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }

    void Emit(Args... args) const {
        // Walk a snapshot of handles; look each one up again, since a subscriber may have
        // removed it. The shared handler stays alive while it runs even if it is removed.
        std::vector<int> handles;
        handles.reserve(m_entries.size());
        for (const auto& e : m_entries) handles.push_back(e.handle);
        for (int handle : handles) {
            auto it =
                std::find_if(m_entries.begin(), m_entries.end(), [handle](const Entry& e) { return e.handle == handle; });
            if (it == m_entries.end()) continue;
            std::shared_ptr<Handler> handler = it->handler;
            (*handler)(args...);
        }
    }

private:
    struct Entry {
        int handle;
        std::shared_ptr<Handler> handler;
    };
    std::vector<Entry> m_entries;
    int m_next = 1;
};

}  // namespace brimble::skeleton
