#pragma once
// The socket manager: forwards queued socket events to the scripts as "DispatchMessage"
// (body: SocketEvent), one per event, in the order queued, at the start of its frame update.
// Events may be queued from any thread. The socket client itself is not part of this host
// yet: events come from AddEvent (the client, tests).
#include <deque>
#include <mutex>
#include <string>

#include "framework/Base.h"
#include "framework/StartUpCommand.h"

namespace brimble {

class NetworkManager : public Manager {
public:
    void AddEvent(int key, std::string buffer);
    // Drops queued events and stops forwarding (the resource manager's destroy step).
    void Unload();
    bool unloaded() const { return _unloaded; }

protected:
    void Update() override;

private:
    std::mutex _mutex;
    std::deque<SocketEvent> _events;
    bool _unloaded = false;
};

// The worker-thread manager: runs tasks on one background thread and hands their results
// back to the main thread. Kept minimal: no part of the host uses it yet.
class ThreadManager : public Manager {};

}  // namespace brimble
