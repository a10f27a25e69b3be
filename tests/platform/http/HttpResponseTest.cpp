// Pure pieces of the HTTP client: the success flag, UTF-8 decoding of bodies, the form
// encoding and the URI check.
#include <gtest/gtest.h>

#include "platform/http/HttpClient.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/UrlEncoding.h"

using namespace brimble::http;

// A status counts as success from 200 to 299, and 304 is the one exception outside that range. The
// rows sit on both sides of each edge: 199 and 200, 299 and 300, 303 and 305 around 304. The
// values 0 and -1 pin down that numbers which are no HTTP status fail too.
TEST(HttpResponse, SuccessFlagIs2xxOr304) {
    const struct {
        int status;
        bool success;
    } cases[] = {{0, false},   {100, false}, {199, false}, {200, true},  {204, true},  {299, true},  {300, false},
                 {301, false}, {303, false}, {304, true},  {305, false}, {404, false}, {500, false}, {-1, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(HttpResponse(c.status, "").IsSuccess(), c.success) << c.status;
    }
}

// One U+FFFD stands for each longest run of bytes that could still begin a valid sequence, not for
// each broken character. E4 BD is a good start cut short, so it gives one. In E0 80 AF the 80 may
// not follow E0, so each of the three bytes is replaced on its own.
TEST(HttpResponse, BodyAsTextReplacesIllFormedUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // two CJK characters
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // outside the BMP
        {"a\xFF"
         "b",
         "a" + fffd + "b"},                               // never valid
        {"\xC0\xAF", fffd + fffd},                        // overlong lead byte
        {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong three bytes
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE4\xBD", fffd},                               // truncated at the end
        {"\xE4\xBD"
         "x",
         fffd + "x"},                                      // truncated in the middle
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is text
    };
    for (const auto& c : cases) {
        HttpResponse response(200, c.bytes);
        EXPECT_EQ(response.DataAsText(), c.text);
        // Compared after DataAsText() on the same object, so decoding must leave the received
        // bytes unchanged, ill-formed ones included.
        EXPECT_EQ(std::string(response.Data().begin(), response.Data().end()), c.bytes);
    }
}

// Among headers whose names differ only in case the first one wins, so X-TWICE finds "1" and not
// "2". A missing header is an empty optional, which callers can tell from a header with an empty
// value.
TEST(HttpResponse, HeaderLookupIgnoresCase) {
    HttpResponse response(200, "", {{"Content-Type", "text/plain"}, {"X-Twice", "1"}, {"x-twice", "2"}});
    EXPECT_EQ(response.GetHeader("content-type"), "text/plain");
    EXPECT_EQ(response.GetHeader("X-TWICE"), "1");
    EXPECT_FALSE(response.GetHeader("Missing").has_value());
}

// Fields are written in the order given, never sorted, and a space becomes "+". An empty list
// gives an empty body, while one field with empty name and value still gives "=".
TEST(HttpRequest, FormEncodingKeepsOrderAndEscapes) {
    using F = std::vector<HttpRequest::Field>;
    const struct {
        F fields;
        std::string body;
    } cases[] = {
        {{}, ""},
        {{{"m", "abc"}}, "m=abc"},
        {{{"b", "2"}, {"a", "1"}}, "b=2&a=1"},
        {{{"m", "Q+/w=="}}, "m=Q%2B%2Fw%3D%3D"},  // Base64 survives the trip
        {{{"k", "a b&c=d"}}, "k=a+b%26c%3Dd"},
        {{{"", ""}}, "="},
        {{{"name", "\xE4\xBD\xA0"}}, "name=%E4%BD%A0"},
        {{{"safe", "-._~"}}, "safe=-._~"},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpRequest::EncodeForm(c.fields), c.body);
}

TEST(HttpTypes, MethodsHaveTheirWireNamesAndStatesTheirScriptNames) {
    const struct {
        HttpMethod method;
        const char* wire;
    } methods[] = {{HttpMethod::Get, "GET"},     {HttpMethod::Head, "HEAD"},      {HttpMethod::Post, "POST"},
                   {HttpMethod::Put, "PUT"},     {HttpMethod::Delete, "DELETE"},  {HttpMethod::Patch, "PATCH"},
                   {HttpMethod::Merge, "MERGE"}, {HttpMethod::Options, "OPTIONS"}};
    for (const auto& c : methods) EXPECT_STREQ(MethodName(c.method), c.wire);
    // A value that is no known method yields a null pointer, so callers must check before using
    // the name as a string. An unknown state yields the text "Unknown" instead.
    EXPECT_EQ(MethodName(static_cast<HttpMethod>(8)), nullptr);
    EXPECT_STREQ(RequestStateName(RequestState::ConnectionTimedOut), "ConnectionTimedOut");
    EXPECT_STREQ(RequestStateName(static_cast<RequestState>(99)), "Unknown");
}

// Unlike form encoding, a space becomes %20 and "+" stays as it is. The slash is kept as
// separator, and a percent sign is itself escaped ("%d" becomes "%25d"), so the input must be a
// path that is not yet encoded.
TEST(UrlEncoding, PathKeepsWhatMayStandInAPathAndEscapesTheRest) {
    const struct {
        std::string path, encoded;
    } cases[] = {
        {"lua/main.lua", "lua/main.lua"},
        {"a b/c%d.txt", "a%20b/c%25d.txt"},
        {"q?x#y", "q%3Fx%23y"},
        {"name\xE4\xBD\xA0", "name%E4%BD%A0"},
        {"-._~!$&'()*+,;=:@", "-._~!$&'()*+,;=:@"},
        {std::string("nul\0byte", 8), "nul%00byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeUrlPath(c.path), c.encoded) << c.path;
}

// A valid URI has the scheme http or https in either case, a host that is not empty, and no blanks
// or line breaks. A line break let through would end the request line early and turn the rest into
// a header.
TEST(HttpClient, UriCheckAcceptsOnlyAbsoluteHttpUris) {
    const struct {
        const char* uri;
        bool valid;
    } cases[] = {
        {"http://127.0.0.1:8080/a?b=c", true},
        {"https://example.test/", true},
        {"HTTP://host", true},
        {"http://[::1]:80/", true},
        {"", false},
        {"/relative/path", false},
        {"host/path", false},
        {"ftp://host/file", false},
        {"http://", false},
        {"http:///path", false},
        {"http://host/a b", false},
        {"http://host/\r\nX: y", false},
        {"not a uri", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpClient::IsValidUri(c.uri), c.valid) << c.uri;
}
