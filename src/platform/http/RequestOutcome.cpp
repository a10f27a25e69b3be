/*
 * Judges and words a request's end from its state and response; the response can be null, so both
 * functions test it before reading the status code.
 */
#include "platform/http/RequestOutcome.h"

#include "platform/http/HttpResponse.h"

namespace brimble::http {

bool Succeeded(const HttpRequest& request) {
    return request.State() == RequestState::Finished && request.Response() && request.Response()->IsSuccess();
}

std::string OutcomeText(const HttpRequest& request) {
    std::string line = RequestStateName(request.State());
    if (const HttpResponse* response = request.Response()) line += "; status code: " + std::to_string(response->StatusCode());
    return line;
}

}  // namespace brimble::http
