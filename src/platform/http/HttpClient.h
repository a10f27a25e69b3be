#pragma once
// The HTTP client: runs requests over one shared transfer engine.
//
// Settings here are process-wide. The proxy applies to every request started after it is
// set; a cleared proxy means a direct connection (the environment's http_proxy and the like
// are never used).
#include <string>

namespace brimble::http {

class HttpClient {
public:
    // Routes every later request through the proxy at `uri` ("host:port" or
    // "http://host:port"). An empty text is the same as ClearGlobalProxy.
    static void SetGlobalProxy(const std::string& uri);
    static void ClearGlobalProxy();
    // The proxy in effect; empty when requests connect directly.
    static const std::string& GlobalProxy();
};

}  // namespace brimble::http
