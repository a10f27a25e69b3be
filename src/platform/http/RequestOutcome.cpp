/*
 * Turns a request's state, response, error text and elapsed time into a success test and one-line
 * texts. Unfinished requests are handled too: Succeeded gives false and AttemptText says "not
 * finished".
 */
#include "platform/http/RequestOutcome.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/http/HttpResponse.h"

namespace brimble::http {

bool Succeeded(const HttpRequest& request) {
    // Response() can be null, so it is tested before use. A 304 passes as well as 200 to 299.
    return request.State() == RequestState::Finished && request.Response() && request.Response()->IsSuccess();
}

std::string OutcomeText(const HttpRequest& request) {
    std::string line = RequestStateName(request.State());
    if (const HttpResponse* response = request.Response())
        line += "; status code: " + std::to_string(response->StatusCode());
    return line;
}

namespace {

// The error text without the elapsed time libcurl writes into it ("Failed to connect to
// 127.0.0.1 port 9 after 0 ms: ..."): the attempt line gives its own.
std::string WithoutElapsedTime(std::string text) {
    // Cuts each " after <digits> ms" (or "milliseconds"): "port 9 after 0 ms: x" becomes "port 9:
    // x". An " after " without digits and a unit stays.
    std::size_t at = text.find(" after ");
    while (at != std::string::npos) {
        std::size_t end = at + 7;
        const std::size_t digits = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        bool erased = false;
        for (const std::string_view unit : {" milliseconds", " ms"})
            if (end > digits && text.compare(end, unit.size(), unit) == 0) {
                text.erase(at, end + unit.size() - at);
                erased = true;
                break;
            }
        // After a cut the rest of the text has moved up to at, so the search resumes there;
        // otherwise it must step one on, or it would find the same " after " forever.
        at = text.find(" after ", erased ? at : at + 1);
    }
    return text;
}

}  // namespace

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
        case RequestState::Error:
            what = request.ErrorText().empty() ? "failed" : WithoutElapsedTime(request.ErrorText());
            break;
        default: what = "not finished"; break;
    }
    char seconds[32];
    // Elapsed() counts thousandths of a second here: 10000 gives "10.0", 40 gives "0.0".
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(request.Elapsed().count()) / 1000.0);
    // MethodName gives null for an unknown code, and a std::string must not be built from null.
    return std::string(method ? method : "?") + " " + uri + ": " + what + " after " + seconds + " s";
}

}  // namespace brimble::http
