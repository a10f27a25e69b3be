#pragma once
// ResourceAddressChain: what follows a failed index request. While the resource server's
// address has a next source (ServerDirectory::HasNextAddressSource), the address resolver is
// asked for it and the index is requested again from the address it finds. When the sources
// are spent, or the resolver found none, the error dialog is shown ("ErrorMessage"); its
// confirm starts the chain again from a fresh resolution.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/ServerDirectory.h"
#include "resources/ResourceState.h"

namespace brimble {

namespace http {
class HttpRequest;
}

class ResourceAddressChain {
public:
    // What the chain needs of its owner.
    struct Owner {
        // Requests the current phase's index again.
        std::function<void()> requestIndex;
        // The state the owner is in: it names the phase in the log line and the dialog.
        std::function<ResourceState()> state;
        // Shows the error dialog with `message`; `retry` is its confirm action.
        std::function<void(const std::string& message, std::function<void()> retry)> showError;
    };

    explicit ResourceAddressChain(Owner owner);
    ResourceAddressChain(const ResourceAddressChain&) = delete;
    ResourceAddressChain& operator=(const ResourceAddressChain&) = delete;

    // A failed index request: the next address source, or the dialog when there is none.
    void OnIndexFailed(http::HttpRequest& request);
    // A new phase began: the answers of lookups asked before are dropped. A dialog's retry
    // still restarts the chain (of whatever phase is current when it is confirmed).
    void NewPhase();
    // The owner is going away: every later answer and retry is dropped.
    void Stop();

private:
    void Fetch(NetworkAddressSource after);
    void OnAddress(const std::string& address);
    void ShowIndexFailed(http::HttpRequest& request);
    std::function<void()> RetryAction();
    void Retry();

    Owner m_owner;
    // Lookups remember the generation they were asked in; only answers of the current one count.
    std::uint64_t m_generation = 0;
    // Callbacks hold it weakly: once the chain stops or is gone, they do nothing.
    std::shared_ptr<ResourceAddressChain*> m_self = std::make_shared<ResourceAddressChain*>(this);
};

}  // namespace brimble
