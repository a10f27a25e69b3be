/*
 * Keeps the listed files in a hash map for lookup by path, beside a vector that holds their order.
 * Put and Clear change both together, so each path in the map appears exactly once in the vector.
 */
#include "resources/UpdateList.h"

#include <limits>

namespace brimble {

void UpdateList::Put(const std::string& path, std::int64_t size, std::string digest) {
    auto [it, added] = m_items.try_emplace(path);
    if (added) m_order.push_back(path);
    it->second.size = size;
    it->second.digest = std::move(digest);
}

std::int64_t UpdateList::SizeOf(const std::string& path) const {
    auto it = m_items.find(path);
    return it == m_items.end() ? 0 : it->second.size;
}

const std::string& UpdateList::DigestOf(const std::string& path) const {
    // Static because a reference is returned: it must outlive the call.
    static const std::string none;
    auto it = m_items.find(path);
    return it == m_items.end() ? none : it->second.digest;
}

std::int64_t UpdateList::TotalSize() const {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    // Compares with the room left before adding, since signed overflow is undefined. With a total
    // 10 below the maximum, a size of 11 gives the maximum.
    for (const auto& [path, item] : m_items) total = item.size > 0 && total > kMax - item.size ? kMax : total + item.size;
    return total;
}

void UpdateList::Clear() {
    m_order.clear();
    m_items.clear();
}

}  // namespace brimble
