// The address chain without a resolver: a failed index goes straight to the dialog, and the
// dialog's confirm asks for the index again only while the chain's owner is there.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/ServerDirectory.h"
#include "net/NetworkFetcher.h"
#include "platform/http/HttpRequest.h"
#include "resources/ResourceAddressChain.h"

namespace brimble {
namespace {

// Plays the owner of the chain. It counts index requests, keeps the dialog texts and stores the
// confirm function without calling it, so a test chooses when the player confirms.
struct Recorder {
    int indexRequests = 0;
    std::vector<std::string> dialogs;
    std::function<void()> retry;
    // The default is one of the index downloads, the states in which a failure may show the
    // dialog.
    ResourceState state = ResourceState::DownloadGameFile;

    // The three callbacks hold `this`, so the recorder must not move and must outlive the chain.
    // The tests declare it first, which means it is destroyed last.
    ResourceAddressChain::Owner Owner() {
        return {[this] { ++indexRequests; }, [this] { return state; },
                [this](const std::string& message, std::function<void()> confirm) {
                    dialogs.push_back(message);
                    retry = std::move(confirm);
                }};
    }
};

class ResourceAddressChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With a fetcher in place the chain would have something to ask, and the dialog would not
        // have to come at once.
        ASSERT_EQ(NetworkFetcher::Instance, nullptr);
        // The source is a static that the tests overwrite; TearDown puts it back for whatever runs
        // next.
        saved = ServerDirectory::ResourceAddressSource;
    }
    void TearDown() override { ServerDirectory::ResourceAddressSource = saved; }
    NetworkAddressSource saved{};
    // Only handed over as the request that failed. The tests never send it.
    std::shared_ptr<http::HttpRequest> request = http::HttpRequest::Create(http::HttpMethod::Get, "http://127.0.0.1:9/i");
};

// The failure shows one dialog and asks for nothing. Confirming then asks for the index once, also
// after NewPhase, but not after Stop.
TEST_F(ResourceAddressChainTest, TheDialogsRetryOutlivesANewPhaseButNotTheOwner) {
    const struct {
        const char* name;
        // What happens between the dialog and its confirmation. Lambdas without captures convert
        // to this plain function pointer.
        void (*between)(ResourceAddressChain&);
        int indexRequests;
    } cases[] = {
        {"confirmed at once", [](ResourceAddressChain&) {}, 1},
        {"confirmed in a new phase", [](ResourceAddressChain& chain) { chain.NewPhase(); }, 1},
        {"confirmed after the owner stopped", [](ResourceAddressChain& chain) { chain.Stop(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A source with more to try, but no resolver to ask: the dialog comes at once.
        ServerDirectory::ResourceAddressSource = NetworkAddressSource::Cache;
        Recorder recorder;
        ResourceAddressChain chain(recorder.Owner());
        chain.OnIndexFailed(*request);
        ASSERT_EQ(recorder.dialogs.size(), 1u);
        EXPECT_EQ(recorder.indexRequests, 0);
        c.between(chain);
        // Calling an empty std::function would throw, so this stops the test first. The chain
        // object still exists in the Stop row; it is merely stopped.
        ASSERT_TRUE(recorder.retry);
        recorder.retry();
        EXPECT_EQ(recorder.indexRequests, c.indexRequests);
    }
}

TEST_F(ResourceAddressChainTest, AFailureOutsideAnIndexDownloadShowsNoDialog) {
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::DomainIP;  // nothing left to try
    Recorder recorder;
    recorder.state = ResourceState::UpdateGameFile;
    ResourceAddressChain chain(recorder.Owner());
    chain.OnIndexFailed(*request);
    EXPECT_TRUE(recorder.dialogs.empty());
    // The same chain and the same failure now give a dialog. The state is asked through the
    // callback at each failure, not remembered from construction.
    recorder.state = ResourceState::DownloadLaunchFile;
    chain.OnIndexFailed(*request);
    EXPECT_EQ(recorder.dialogs.size(), 1u);
}

}  // namespace
}  // namespace brimble
