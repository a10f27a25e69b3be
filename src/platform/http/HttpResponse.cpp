/*
 * Keeps a response's parts as given and derives the text form and header lookups from them. The
 * body stays raw; the first DataAsText call runs it through DecodeUtf8 and stores the result, so
 * later calls return the same string.
 */
#include "platform/http/HttpResponse.h"

#include <strings.h>

namespace brimble::http {

HttpResponse::HttpResponse(int statusCode, std::string body, std::vector<Header> headers, std::shared_ptr<const void> hold)
    : m_statusCode(statusCode), m_body(std::move(body)), m_headers(std::move(headers)), m_hold(std::move(hold)) {}

const std::string& HttpResponse::DataAsText() const {
    if (!m_text) m_text = DecodeUtf8(m_body);
    return *m_text;
}

std::optional<std::string> HttpResponse::GetHeader(std::string_view name) const {
    for (const auto& [key, value] : m_headers) {
        // Sizes are compared first because strncasecmp looks at no more than name.size()
        // characters: without that, a lookup of "Content" would match "Content-Type".
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

std::string DecodeUtf8(std::string_view bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            // Copy a run of ASCII at once.
            size_t j = i + 1;
            while (j < n && p[j] < 0x80) ++j;
            out.append(bytes.data() + i, j - i);
            i = j;
            continue;
        }
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            // Bytes 80 to C1 and F5 to FF cannot start a sequence, so each costs one replacement.
            out += kReplacement;
            ++i;
            continue;
        }
        // Accept as many continuation bytes as are valid; a short or broken sequence is
        // one replacement for its valid prefix.
        size_t k = 1;
        // Leaves k at the count of bytes accepted, lead byte included. E2 82 41 stops at k = 2:
        // one replacement, and 41 is then read as "A". ED A0 80 stops at k = 1, so A0 and 80 get
        // replacements of their own.
        for (; k <= need && i + k < n; ++k) {
            const unsigned char b = p[i + k];
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
        }
        if (k == need + 1) {
            out.append(bytes.data() + i, k);
        } else {
            out += kReplacement;
        }
        i += k;
    }
    return out;
}

}  // namespace brimble::http
