#pragma once
// UpdateMessages: the texts the update pass logs, shows and hands to the scripts when a
// request fails, in the current language. A hint text the language lacks is logged and
// taken as empty: a message is always made.
#include <string>

#include "config/HintTexts.h"
#include "resources/ResourcePhases.h"
#include "resources/ResourceState.h"

namespace brimble {

namespace http {
class HttpRequest;
}

class UpdateMessages {
public:
    static std::string Hint(HintCode code);
    // The log line of a failed request: "current state: <state>; request state: <outcome>".
    static std::string FailureLine(ResourceState state, const http::HttpRequest& request);
    // The dialog's text for a failed index request of `phase`: "<server>:<download hint>,<request hint>";
    // a successful answer that is no index (204, 304) names its status code; a 200 answer
    // whose index was refused has an empty request hint.
    static std::string IndexFailed(const ResourcePhase& phase, const http::HttpRequest& request);
    // The error function's text for a failed file: "<server>:<update hint>,<request hint>",
    // the part before the comma empty outside an update step (`phase` null).
    static std::string FileFailed(const ResourcePhase* phase, const http::HttpRequest& request);
    // The dialog's text when no address was found: "<server>: <no network>".
    static std::string NoNetwork();
};

}  // namespace brimble
