#pragma once
// Method codes and request states of the HTTP client, as callers and scripts pass and see
// them. The numeric values are part of the scripts' interface: do not renumber.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/engine/EnumNames.h"

namespace brimble::http {

enum class HttpMethod : std::uint8_t {
    Get = 0,
    Head = 1,
    Post = 2,
    Put = 3,
    Delete = 4,
    Patch = 5,
    Merge = 6,
    Options = 7,
};

enum class RequestState : std::int32_t {
    Initial = 0,             // built, not yet sent
    Queued = 1,              // handed to the client, waiting for a connection
    Processing = 2,          // being sent or received
    Finished = 3,            // a response has arrived, whatever its status code
    Error = 4,               // the exchange failed (refused, reset, protocol error, body too large)
    Aborted = 5,             // the request was cancelled
    ConnectionTimedOut = 6,  // no connection could be made within the connect limit
    TimedOut = 7,            // connected, but the total time limit ran out
};

// States 3 to 7 are final: the request will not change any more.
constexpr bool IsFinal(RequestState state) { return static_cast<std::int32_t>(state) >= 3; }

// The names the scripts use ("Get", "Head", ...; "Initial", "Queued", ...).
inline constexpr EnumName<HttpMethod> kHttpMethodNames[] = {
    {"Get", HttpMethod::Get},     {"Head", HttpMethod::Head},       {"Post", HttpMethod::Post},
    {"Put", HttpMethod::Put},     {"Delete", HttpMethod::Delete},   {"Patch", HttpMethod::Patch},
    {"Merge", HttpMethod::Merge}, {"Options", HttpMethod::Options},
};
inline constexpr EnumName<RequestState> kRequestStateNames[] = {
    {"Initial", RequestState::Initial},
    {"Queued", RequestState::Queued},
    {"Processing", RequestState::Processing},
    {"Finished", RequestState::Finished},
    {"Error", RequestState::Error},
    {"Aborted", RequestState::Aborted},
    {"ConnectionTimedOut", RequestState::ConnectionTimedOut},
    {"TimedOut", RequestState::TimedOut},
};

// "GET", "HEAD", ...; nullptr for a code outside 0 to 7.
const char* MethodName(HttpMethod method);
// The method for a code 0 to 7 as scripts pass it; empty for any other code.
std::optional<HttpMethod> MethodFromCode(int code);
// "Initial", "Queued", ... "TimedOut": the names log texts show.
const char* RequestStateName(RequestState state);

}  // namespace brimble::http
