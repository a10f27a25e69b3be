#pragma once
// The request plumbing that every sender of requests shares: the success test, the outcome
// as log lines give it, and a routine's wait for a request's end that aborts the request
// when the routine is ended first.
#include <memory>
#include <string>

#include "platform/engine/Routine.h"
#include "platform/http/HttpRequest.h"

namespace brimble::http {

// True when the request finished with a success status code (2xx).
bool Succeeded(const HttpRequest& request);
// "Finished; status code: 404", "ConnectionTimedOut": the state, and the status code when
// a response came.
std::string OutcomeText(const HttpRequest& request);
// What was tried and what happened, in one short line for a person: "GET
// http://127.0.0.1:9556/res/gamefiles.dat: status 404 after 0.1 s", "...: Couldn't connect to
// server after 0.0 s", "...: timed out after 10.0 s". The query of the URL is left out (an
// enciphered HTTP DNS query says nothing to a person).
std::string AttemptText(const HttpRequest& request);

// Aborts the request when it goes out of scope unfinished: a routine that waits for the
// request and is ended early (its owner gone, a new attempt) leaves nothing running for nobody.
struct AbortUnlessDone {
    std::shared_ptr<HttpRequest> request;
    ~AbortUnlessDone() {
        if (request && !request->IsDone()) request->Abort();
    }
};

// The awaiter of a request's end, for co_await in a routine.
inline engine::WaitUntil Ended(const std::shared_ptr<HttpRequest>& request) {
    return engine::WaitUntil{[request] { return request->IsDone(); }};
}

}  // namespace brimble::http
