#pragma once
// The launch screen. Shows the logo and the version, waits for the logo, finds the gate
// server's address, asks the gate for the server directory, applies it, finds the resource
// server's address and activates the manager host. Until "ResourceInited" it receives the
// resource work's messages: it starts the loading animation, shows errors in its hint dialog
// with their retry action and the out-of-disk-space hint, shows the text of "HintMessage"
// (a failed script step) as its hint, and finally destroys itself.
// Every failure before the activation ends in the dialog with a retry.
#include <memory>
#include <string>
#include <vector>

#include "framework/Base.h"
#include "platform/engine/Routine.h"

namespace brimble {

namespace toolkit {
class Label;
}
namespace skeleton {
class SkeletonAnimation;
}
class MessageHint;

class StartUp : public View {
public:
    // Fields, in declaration order.
    engine::WeakRef<engine::GameObject> GameManager;
    engine::WeakRef<MessageHint> HintBox;
    engine::WeakRef<skeleton::SkeletonAnimation> LogoAnimation;
    engine::WeakRef<engine::Component> LogoMeshRenderer;  // may be absent
    engine::WeakRef<toolkit::Label> VersionLabel;         // may be absent
    engine::WeakRef<toolkit::Label> HintLabel;

    // Seconds the logo plays before the gate address is asked for.
    static constexpr float LogoSeconds = 4.3333f;
    // Developer option (--skip-logo): the logo's time is not waited for.
    static inline bool SkipLogo = false;

    void SetHintText(const std::string& text);
    void OnFinishLogo();
    void DoFetchGateAddress();
    void OnFetchGateAddress(const std::string& address);
    engine::Routine GetDataFromGateServer(std::string gateAddress);
    // The resource server's address before the manager host starts: asked from the first
    // source, and on an empty answer the dialog whose confirm asks again. GameManager's
    // ResourceAddressChain looks alike but starts from a failed index request (the next source,
    // the dialog chosen by the phase), drops the answers of an earlier phase, logs its own line
    // and retries without a resolver; here there is no request to move on from, nothing runs
    // without a resolver, and the answers go to the launch screen while it exists.
    void DoFetchResourceAddress();
    void OnFetchResourceAddress(const std::string& address);
    void OnMessage(IMessage& message) override;

    bool logoPlayLoading() const { return _logoPlayLoading; }

    static const std::vector<std::string>& MessageList();

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    void ActivateManagerHost();
    void ShowGateError(const std::string& outcome);

    bool _logoPlayLoading = false;
};

}  // namespace brimble
