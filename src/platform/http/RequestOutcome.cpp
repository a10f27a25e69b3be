#include "platform/http/RequestOutcome.h"

#include <cstdio>

#include "platform/http/HttpResponse.h"

namespace brimble::http {

bool Succeeded(const HttpRequest& request) {
    return request.State() == RequestState::Finished && request.Response() && request.Response()->IsSuccess();
}

std::string OutcomeText(const HttpRequest& request) {
    std::string line = RequestStateName(request.State());
    if (const HttpResponse* response = request.Response())
        line += "; status code: " + std::to_string(response->StatusCode());
    return line;
}

std::string AttemptText(const HttpRequest& request) {
    const char* method = MethodName(request.Method());
    std::string uri = request.Uri();
    if (const auto query = uri.find('?'); query != std::string::npos) uri.erase(query);
    std::string what;
    switch (request.State()) {
        case RequestState::Finished:
            what = request.Response() ? "status " + std::to_string(request.Response()->StatusCode()) : "finished";
            break;
        case RequestState::ConnectionTimedOut: what = "no connection (timed out)"; break;
        case RequestState::TimedOut: what = "timed out"; break;
        case RequestState::Aborted: what = "aborted"; break;
        case RequestState::Error: what = request.ErrorText().empty() ? "failed" : request.ErrorText(); break;
        default: what = "not finished"; break;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(request.Elapsed().count()) / 1000.0);
    return std::string(method ? method : "?") + " " + uri + ": " + what + " after " + seconds + " s";
}

}  // namespace brimble::http
