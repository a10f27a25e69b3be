/*
 * Both encoders walk the text byte by byte, keep the allowed characters and write the rest as "%"
 * and two upper-case hex digits; they differ in the marks kept and in how a space is written.
 */
#include "platform/http/UrlEncoding.h"

#include "platform/engine/Hex.h"

namespace brimble::http {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
    out += '%';
    AppendHexByte(out, c, HexCase::Upper);
}

}  // namespace

std::string EncodeUrlPath(std::string_view path) {
    constexpr std::string_view kPathMarks = "!$&'()*+,;=:@/";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        // "%" is not among the marks, so input must not be encoded already: "a%20b" would become
        // "a%2520b".
        if (IsUnreserved(c) || kPathMarks.find(static_cast<char>(c)) != std::string_view::npos)
            out += static_cast<char>(c);
        else
            AppendEscaped(out, c);
    }
    return out;
}

std::string EncodeFormComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // A literal "+" is escaped, so it cannot be mistaken for a space: "a b+c" gives "a+b%2Bc".
        if (IsUnreserved(c))
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            AppendEscaped(out, c);
    }
    return out;
}

}  // namespace brimble::http
