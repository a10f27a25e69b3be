#pragma once
// Percent-encoding of the parts of a URL and of form bodies.
#include <string>
#include <string_view>

namespace brimble::http {

// A relative path as it goes into a URL: characters that may stand in a URL path stay as
// they are ("/" included), everything else (spaces, "%", "?", "#", non-ASCII bytes...) is
// percent-encoded, so that every file name reaches the server as the name it is.
std::string EncodeUrlPath(std::string_view path);
// A name or value of an application/x-www-form-urlencoded body: unreserved characters stay,
// a space becomes "+", everything else is percent-encoded.
std::string EncodeFormComponent(std::string_view text);

}  // namespace brimble::http
