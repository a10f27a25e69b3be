#include "platform/http/HttpTypes.h"

namespace brimble::http {

const char* MethodName(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Head: return "HEAD";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Delete: return "DELETE";
        case HttpMethod::Patch: return "PATCH";
        case HttpMethod::Merge: return "MERGE";
        case HttpMethod::Options: return "OPTIONS";
    }
    return nullptr;
}

std::optional<HttpMethod> MethodFromCode(int code) {
    if (code < 0 || code > 7) return std::nullopt;
    return static_cast<HttpMethod>(code);
}

const char* RequestStateName(RequestState state) {
    switch (state) {
        case RequestState::Initial: return "Initial";
        case RequestState::Queued: return "Queued";
        case RequestState::Processing: return "Processing";
        case RequestState::Finished: return "Finished";
        case RequestState::Error: return "Error";
        case RequestState::Aborted: return "Aborted";
        case RequestState::ConnectionTimedOut: return "ConnectionTimedOut";
        case RequestState::TimedOut: return "TimedOut";
    }
    return "Unknown";
}

}  // namespace brimble::http
