#pragma once
// The device's own name lookup (the system resolver), as the address resolver's last source
// before the host name itself.
#include <string>
#include <vector>

namespace brimble::device {

// The IPv4 and IPv6 addresses of `domain` as text, in the resolver's order. Throws
// std::runtime_error naming the domain and the resolver's reason when the lookup fails.
std::vector<std::string> LookUpAddresses(const std::string& domain);

}  // namespace brimble::device
