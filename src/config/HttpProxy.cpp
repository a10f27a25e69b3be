#include "config/HttpProxy.h"

#include <cctype>

#include "platform/engine/Log.h"
#include "platform/http/HttpClient.h"

namespace brimble {

void HttpProxy::SetGameProxy(const std::string& uri) {
    if (uri.empty()) {
        http::HttpClient::ClearGlobalProxy();
        return;
    }
    // Only an HTTP proxy is used: another scheme (socks5://, https://...) would change how
    // every request leaves the device, so it is refused and the proxy stays as it was.
    if (const auto colon = uri.find("://"); colon != std::string::npos) {
        std::string scheme = uri.substr(0, colon);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "http") {
            engine::Log::Error("proxy address refused, only an HTTP proxy is used: " + uri);
            return;
        }
    }
    http::HttpClient::SetGlobalProxy(uri);
}

void HttpProxy::RestoreDefaults() { GateProxy.clear(); }

}  // namespace brimble
