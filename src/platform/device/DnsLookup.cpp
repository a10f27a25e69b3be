/*
 * Asks the system resolver for a domain's addresses and returns them as text, blocking until it
 * answers. The resolver's list is walked in order and freed once the texts are copied out.
 */
#include "platform/device/DnsLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brimble::device {

std::vector<std::string> LookUpAddresses(const std::string& domain) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(domain.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno, which is read at once, before another call
        // can change it.
        const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        throw std::runtime_error("lookup of \"" + domain + "\" failed: " + reason);
    }
    std::vector<std::string> addresses;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (a->ai_family == AF_INET) {
            raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        } else if (a->ai_family == AF_INET6) {
            raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        }
        // Entries of other families leave raw null and are skipped, so the result can be empty
        // without an exception.
        if (raw && inet_ntop(a->ai_family, raw, text, sizeof text)) addresses.emplace_back(text);
    }
    freeaddrinfo(list);
    return addresses;
}

}  // namespace brimble::device
