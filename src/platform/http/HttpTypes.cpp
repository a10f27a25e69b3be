/*
 * Translates method codes and request states to text, building the capital method names at compile
 * time from kHttpMethodNames so that one table serves both spellings.
 */
#include "platform/http/HttpTypes.h"

#include <iterator>

namespace brimble::http {

namespace {

// The wire names: the scripts' names in capitals.
struct WireNames {
    // One row per table entry, at the same index. Seven characters and the closing zero fit, just
    // enough for "OPTIONS".
    char text[std::size(kHttpMethodNames)][8] = {};
};

constexpr WireNames MakeWireNames() {
    WireNames w;
    for (std::size_t i = 0; i < std::size(kHttpMethodNames); ++i) {
        const char* name = kHttpMethodNames[i].name;
        for (std::size_t k = 0; name[k] != '\0' && k < 7; ++k)
            w.text[i][k] = name[k] >= 'a' && name[k] <= 'z' ? static_cast<char>(name[k] - 'a' + 'A') : name[k];
    }
    return w;
}

constexpr WireNames kWireNames = MakeWireNames();

}  // namespace

const char* MethodName(HttpMethod method) {
    for (std::size_t i = 0; i < std::size(kHttpMethodNames); ++i)
        if (kHttpMethodNames[i].value == method) return kWireNames.text[i];
    return nullptr;
}

std::optional<HttpMethod> MethodFromCode(int code) {
    // Checked before the cast because HttpMethod is one byte wide: 258 would otherwise turn into
    // 2, Post.
    if (code < 0 || code > 7) return std::nullopt;
    return static_cast<HttpMethod>(code);
}

const char* RequestStateName(RequestState state) { return NameIn(kRequestStateNames, state, "Unknown"); }

}  // namespace brimble::http
