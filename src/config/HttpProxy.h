#pragma once
// HttpProxy: the HTTP client's process-wide proxy as the gate answer sets it.
#include <string>

namespace brimble {

struct HttpProxy {
    static inline std::string GateProxy;  // proxy of the gate query

    // Empty clears the HTTP client's global proxy; an address without a scheme or with
    // "http://" sets it; any other scheme is refused (logged) and the proxy stays.
    static void SetGameProxy(const std::string& uri);

    static void RestoreDefaults();
};

}  // namespace brimble
