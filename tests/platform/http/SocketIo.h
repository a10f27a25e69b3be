#pragma once
// Whole reads and writes on a connected socket, for the loopback servers and peers of the
// tests and benchmarks. A write never raises SIGPIPE; both return false when the peer has
// gone (or an error ends the transfer) before every byte moved.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace brimble::testing {

inline bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

inline bool ReadAll(int fd, char* out, std::size_t n) {
    while (n) {
        ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace brimble::testing
