#include "platform/http/HttpClient.h"

namespace brimble::http {
namespace {
std::string g_proxy;
}  // namespace

void HttpClient::SetGlobalProxy(const std::string& uri) { g_proxy = uri; }
void HttpClient::ClearGlobalProxy() { g_proxy.clear(); }
const std::string& HttpClient::GlobalProxy() { return g_proxy; }

}  // namespace brimble::http
