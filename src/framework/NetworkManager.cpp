#include "framework/NetworkManager.h"

#include "framework/NotiConst.h"

namespace brimble {

void NetworkManager::AddEvent(int key, std::string buffer) {
    std::lock_guard lock(_mutex);
    if (!_unloaded) _events.push_back(SocketEvent{key, std::move(buffer)});
}

void NetworkManager::Unload() {
    std::lock_guard lock(_mutex);
    _events.clear();
    _unloaded = true;
}

void NetworkManager::Update() {
    std::deque<SocketEvent> events;
    {
        std::lock_guard lock(_mutex);
        events.swap(_events);
    }
    while (!events.empty()) {
        {
            // A handler may have unloaded the manager: the rest of the batch goes too.
            std::lock_guard lock(_mutex);
            if (_unloaded) return;
        }
        SocketEvent event = std::move(events.front());
        events.pop_front();
        facade().SendMessageCommand(NotiConst::DISPATCH_MESSAGE, event);
    }
}

}  // namespace brimble
