#include "launch/StartUp.h"

#include <cerrno>
#include <cstring>

#include "codec/DataDecode.h"
#include "config/CipherKeys.h"
#include "config/ClientSettings.h"
#include "config/GateAnnouncement.h"
#include "config/GateInfo.h"
#include "config/HintTexts.h"
#include "config/HttpProxy.h"
#include "config/ServerDirectory.h"
#include "config/Versions.h"
#include "framework/AppConst.h"
#include "framework/LaunchFault.h"
#include "framework/Message.h"
#include "framework/NotiConst.h"
#include "launch/MessageHint.h"
#include "net/HttpManager.h"
#include "net/NetworkFetcher.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/RequestOutcome.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/toolkit/Label.h"

namespace brimble {

namespace {
// A write error's text that names a full disk or an exhausted quota (the system's own words).
bool IsLackOfSpace(const std::string& error) {
    for (int code : {ENOSPC, EDQUOT})
        if (error.find(std::strerror(code)) != std::string::npos) return true;
    return false;
}

// Asks the scene's resolver for an address of `type` at `host` from the first source on; its
// answer (empty: none found) goes to `then` of `startUp` unless that is gone by then.
void FetchFreshAddress(StartUp* startUp, ServerType type, const std::string& host,
                       void (StartUp::*then)(const std::string&)) {
    if (!NetworkFetcher::Instance) {
        engine::Log::Error("StartUp: no address resolver in the scene");
        return;
    }
    NetworkFetcher::Instance->FetchNextNetworkAddress(
        type, host, NetworkAddressSource::Unknown,
        [self = engine::WeakRef<StartUp>(startUp), then](const std::string& address) {
            if (auto* s = self.Get()) (s->*then)(address);
        });
}

}  // namespace

using engine::Log;

// Registration and removal both use this list, so the two cannot drift apart. A name handled in
// OnMessage must also stand here, or it is not registered for.
const std::vector<std::string>& StartUp::MessageList() {
    static const std::vector<std::string> list = {NotiConst::RESOURCE_INITED, NotiConst::ERROR_MESSAGE,
                                                  NotiConst::RESOURCE_LOADING, NotiConst::HINT_MESSAGE,
                                                  NotiConst::IO_ERROR_MESSAGE};
    return list;
}

void StartUp::Awake() {
    LaunchFault::Clear();  // a new launch (also after RestartGame) starts without a fault
    // Exactly one registration per name, also when an earlier launch screen left some.
    RemoveMessage(this, MessageList());
    RegisterMessage(this, MessageList());
}

void StartUp::OnDestroy() { RemoveMessage(this, MessageList()); }

void StartUp::Start() {
    if (auto* label = VersionLabel.Get())
        label->SetText(std::to_string(Versions::MajorVersion) + "." + std::to_string(Versions::MinorVersion) + "-" +
                       std::to_string(ClientSettings::ChannelId));
    SetHintText(HintTexts::GetHintMessage(HintCode::GameInitializing));
    Invoke([this] { OnFinishLogo(); }, SkipLogo ? 0.0f : LogoSeconds);
    if (auto* renderer = LogoMeshRenderer.Get()) renderer->SetEnabled(true);
}

void StartUp::SetHintText(const std::string& text) {
    if (auto* label = HintLabel.Get()) label->SetText(text);
}

void StartUp::OnFinishLogo() {
    HttpProxy::SetGameProxy(HttpProxy::GateProxy);
    DoFetchGateAddress();
}

void StartUp::DoFetchGateAddress() {
    FetchFreshAddress(this, ServerType::Gate, ServerDirectory::GateHost, &StartUp::OnFetchGateAddress);
}

void StartUp::OnFetchGateAddress(const std::string& address) {
    Log::Info("===================gate address: " + address);
    if (!address.empty()) {
        StartCoroutine(GetDataFromGateServer(address));
        return;
    }
    facade().SendMessageCommand(
        NotiConst::ERROR_MESSAGE,
        std::string(HintTexts::GetHintMessage(HintCode::Gate) + ": " + HintTexts::GetHintMessage(HintCode::NoNetwork)),
        [self = engine::WeakRef<StartUp>(this)] {
            if (auto* s = self.Get()) s->DoFetchGateAddress();
        });
}

void StartUp::ShowGateError(const std::string& outcome) {
    facade().SendMessageCommand(NotiConst::ERROR_MESSAGE,
                                std::string(HintTexts::GetHintMessage(HintCode::Gate) + ": " + outcome),
                                [self = engine::WeakRef<StartUp>(this)] {
                                    if (auto* s = self.Get()) s->DoFetchGateAddress();
                                });
}

engine::Routine StartUp::GetDataFromGateServer(std::string gateAddress) {
    const std::string url = ServerDirectory::GateUrlOf(gateAddress) + "Vendrel/ServerInfo";
    auto request = http::HttpRequest::Create(http::HttpMethod::Get, url);
    request->SetTimeout(std::chrono::milliseconds(static_cast<long long>(HttpManager::GateTimeout * 1000.0)));
    request->AddHeader("Mac", ClientSettings::deviceIdentifier());
    request->AddHeader("Host", ServerDirectory::GateHost);
    std::string context;
    try {
        context = DataDecode::EncryptLuaProto("{}", false, CipherKeys::KeyValueProto);
    } catch (const std::exception& e) {
        Log::Error(std::string("gate request: the query cannot be enciphered: ") + e.what());
        ShowGateError(HintTexts::GetHintMessage(HintCode::RequestError));
        co_return;
    }
    request->AddField("m", context);
    Log::Info("gate request url: " + url);
    // Ending the routine early (the launch screen gone) aborts the query.
    http::AbortUnlessDone guard{request};
    request->Send();
    co_await http::Ended(request);

    const http::HttpResponse* response = request->Response();
    if (!http::Succeeded(*request)) {
        LaunchFault::NoteAttempt("gate query " + http::AttemptText(*request));
        if (ServerDirectory::HasNextAddressSource(ServerDirectory::GateAddressSource)) {
            // The resolver may have gone while the query was in flight.
            if (!NetworkFetcher::Instance) {
                Log::Error("StartUp: no address resolver in the scene");
                co_return;
            }
            NetworkFetcher::Instance->FetchNextNetworkAddress(
                ServerType::Gate, ServerDirectory::GateHost, ServerDirectory::GateAddressSource,
                [self = engine::WeakRef<StartUp>(this)](const std::string& address) {
                    if (auto* s = self.Get()) s->OnFetchGateAddress(address);
                });
        } else {
            ShowGateError(HintTexts::GetHttpHintMessage(*request));
        }
        co_return;
    }

    const std::string text = DataDecode::DecryptLuaProto(response->DataAsText(), false, CipherKeys::KeyValueProto);
    Log::Info("request result: " + text);
    bool applied = false;
    std::string platforms;  // the answer's platforms, for the fault line
    try {
        if (text.empty() && !response->DataAsText().empty())
            throw std::runtime_error("it cannot be deciphered with Global.KeyValueProto (wrong key?)");
        const GateInfo info = GateInfo::CreateFromJSON(text);
        for (const auto& entry : info.ServerInfo.ServerList)
            platforms += (platforms.empty() ? "'" : ", '") + entry.Platform + "'";
        applied = GateAnnouncement::ApplyGateInfo(info);
    } catch (const std::exception& e) {
        // A malformed answer is reported like a failed gate request, with the same retry; the
        // cause goes to the log and under the dialog.
        Log::Error(std::string("gate answer cannot be used: ") + e.what());
        ShowGateError(HintTexts::GetHintMessage(HintCode::RequestError));
        LaunchFault::Report(std::string("the gate answer cannot be used: ") + e.what());
        co_return;
    }
    if (!applied) {
        // No entry for this platform: the launch goes no further. Say so instead of waiting.
        LaunchFault::Report("the gate answer has no server entry for platform '" + ClientSettings::currentPlatform() +
                            "' (it lists " + (platforms.empty() ? std::string("none") : platforms) +
                            "); the platform is the setting Global.Platform");
        co_return;
    }
    if (AppConst::UpdateMode) {
        DoFetchResourceAddress();
    } else {
        SetHintText("");
        ActivateManagerHost();
    }
}

void StartUp::DoFetchResourceAddress() {
    FetchFreshAddress(this, ServerType::Resource, ServerDirectory::ResourceHost, &StartUp::OnFetchResourceAddress);
}

void StartUp::OnFetchResourceAddress(const std::string& address) {
    Log::Info("===================resource address: " + address);
    if (!address.empty()) {
        SetHintText("");
        ActivateManagerHost();
        return;
    }
    facade().SendMessageCommand(NotiConst::ERROR_MESSAGE,
                                std::string(HintTexts::GetHintMessage(HintCode::ResourceServer) + ": " +
                                            HintTexts::GetHintMessage(HintCode::NoNetwork)),
                                [self = engine::WeakRef<StartUp>(this)] {
                                    if (auto* s = self.Get()) s->DoFetchResourceAddress();
                                });
}

void StartUp::ActivateManagerHost() {
    // The launch scene adds Main to this object while it is inactive, so this activation is what
    // starts the managers' work.
    if (auto* host = GameManager.Get()) host->SetActive(true);
}

void StartUp::OnMessage(IMessage& message) {
    const std::string& name = message.Name();
    Log::Info("on message: " + name);
    if (name == NotiConst::ERROR_MESSAGE) {
        std::function<void()> callback;
        if (auto* cb = dynamic_cast<ICallback*>(&message)) callback = cb->Callback();
        // Under the message: what was tried and how it went (taken, so the next dialog shows
        // only its own).
        if (auto* box = HintBox.Get()) box->ShowConfirmMessage(BodyAsText(message), callback, LaunchFault::TakeAttempts());
    } else if (name == NotiConst::RESOURCE_INITED) {
        engine::GameObject::DestroyImmediate(gameObject());
    } else if (name == NotiConst::RESOURCE_LOADING) {
        if (!_logoPlayLoading) {
            if (auto* logo = LogoAnimation.Get()) logo->state().SetAnimation(0, "Loading", true);
            _logoPlayLoading = true;
        }
    } else if (name == NotiConst::HINT_MESSAGE) {
        // A text for the person, such as a failed script step; shown as the hint.
        if (const std::string text = BodyAsText(message); !text.empty()) SetHintText(text);
    } else if (name == NotiConst::IO_ERROR_MESSAGE) {
        // The body is the write error's text: only a real lack of room is shown as one.
        const std::string error = BodyAsText(message);
        const std::string text = error.empty() || IsLackOfSpace(error) ? HintTexts::GetHintMessage(HintCode::OutOfDiskSpace)
                                                                       : "The game's files cannot be written: " + error;
        if (auto* box = HintBox.Get()) box->ShowMessage(text, false, nullptr, false);
    }
}

}  // namespace brimble
