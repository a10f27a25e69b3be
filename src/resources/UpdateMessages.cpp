#include "resources/UpdateMessages.h"

#include <exception>

#include "platform/engine/Log.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/RequestOutcome.h"

namespace brimble {

using engine::Log;

std::string UpdateMessages::Hint(HintCode code) {
    try {
        return HintTexts::GetHintMessage(code);
    } catch (const std::exception& e) {
        Log::Error(std::string("hint text missing: ") + e.what());
        return {};
    }
}

std::string UpdateMessages::FailureLine(ResourceState state, const http::HttpRequest& request) {
    return std::string("current state: ") + ResourceStateName(state) + "; request state: " + http::OutcomeText(request);
}

std::string UpdateMessages::IndexFailed(const ResourcePhase& phase, const http::HttpRequest& request) {
    std::string hint = HintTexts::GetHttpHintMessage(request);
    // A success without an index (204, 304) names its status. A 200 answer fails only when
    // the index was refused (a signature fault, logged on its own): the request itself was
    // fine, so its part is empty, as for a file whose bytes miss their digest.
    if (hint.empty() && request.Response() && request.Response()->StatusCode() != 200)
        hint = Hint(HintCode::RequestStatusCode) + ": " + std::to_string(request.Response()->StatusCode());
    return Hint(HintCode::ResourceServer) + ":" + Hint(phase.downloadHint) + "," + hint;
}

std::string UpdateMessages::FileFailed(const ResourcePhase* phase, const http::HttpRequest& request) {
    const std::string prefix = phase ? Hint(HintCode::ResourceServer) + ":" + Hint(phase->updateHint) : std::string();
    return prefix + "," + HintTexts::GetHttpHintMessage(request);
}

std::string UpdateMessages::NoNetwork() { return Hint(HintCode::ResourceServer) + ": " + Hint(HintCode::NoNetwork); }

}  // namespace brimble
