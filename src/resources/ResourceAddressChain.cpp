/*
 * Decides what follows a failed index request: ask the resolver for the next address, or show an
 * error whose confirm asks it afresh. Answers come back through callbacks that hold the chain
 * weakly and carry the generation they were asked in. A usable answer leads to the owner's
 * requestIndex, and a further failure is expected back through OnIndexFailed.
 */
#include "resources/ResourceAddressChain.h"

#include "framework/LaunchFault.h"
#include "net/NetworkFetcher.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/RequestOutcome.h"
#include "resources/ResourcePhases.h"
#include "resources/UpdateMessages.h"

namespace brimble {

using engine::Log;

ResourceAddressChain::ResourceAddressChain(Owner owner) : m_owner(std::move(owner)) {}

void ResourceAddressChain::NewPhase() { ++m_generation; }

// Resetting m_self is what silences dialog retries, since they do not look at the generation.
void ResourceAddressChain::Stop() {
    ++m_generation;
    m_self.reset();
}

void ResourceAddressChain::OnIndexFailed(http::HttpRequest& request) {
    // Noted before the branch, so a failure that another address source follows is recorded too.
    LaunchFault::NoteAttempt("index " + http::AttemptText(request));
    const NetworkAddressSource source = ServerDirectory::ResourceAddressSource;
    if (ServerDirectory::HasNextAddressSource(source)) {
        if (NetworkFetcher::Instance) {
            Fetch(source);
            return;
        }
        Log::Error("there is no address resolver to find the next resource address");
    }
    ShowIndexFailed(request);
}

void ResourceAddressChain::Fetch(NetworkAddressSource after) {
    NetworkFetcher::Instance->FetchNextNetworkAddress(
        ServerType::Resource, ServerDirectory::ResourceHost, after,
        [self = std::weak_ptr<ResourceAddressChain*>(m_self), generation = m_generation](const std::string& address) {
            // A lookup asked in generation 3 is dropped if NewPhase has made it 4 by the time the
            // answer comes; otherwise an old answer would request the index for the new phase.
            const auto chain = self.lock();
            if (chain && (*chain)->m_generation == generation) (*chain)->OnAddress(address);
        });
}

void ResourceAddressChain::OnAddress(const std::string& address) {
    Log::Info("=================== resource address: " + address);
    if (!address.empty()) {
        m_owner.requestIndex();
        return;
    }
    // An empty answer ends this round in the dialog; OnAddress does not go on to a further source
    // itself.
    m_owner.showError(UpdateMessages::NoNetwork(), RetryAction());
}

void ResourceAddressChain::ShowIndexFailed(http::HttpRequest& request) {
    const ResourceState state = m_owner.state();
    Log::Info(UpdateMessages::FailureLine(state, request));
    // A state without a download phase gets the log line only, and no dialog.
    if (const ResourcePhase* phase = PhaseAt(state, &ResourcePhase::download))
        m_owner.showError(UpdateMessages::IndexFailed(*phase, request), RetryAction());
}

std::function<void()> ResourceAddressChain::RetryAction() {
    return [self = std::weak_ptr<ResourceAddressChain*>(m_self)] {
        if (const auto chain = self.lock()) (*chain)->Retry();
    };
}

void ResourceAddressChain::Retry() {
    if (!NetworkFetcher::Instance) {
        // Without a resolver the retry is made with the address there is.
        Log::Error("there is no address resolver; the index is requested again from " + ServerDirectory::ResourceAddress);
        m_owner.requestIndex();
        return;
    }
    // Unknown stands in for the source to go on from, so the retry does not continue after the one
    // that failed last.
    Fetch(NetworkAddressSource::Unknown);
}

}  // namespace brimble
