#include "resources/UpdateList.h"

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
    static const std::string none;
    auto it = m_items.find(path);
    return it == m_items.end() ? none : it->second.digest;
}

void UpdateList::Clear() {
    m_order.clear();
    m_items.clear();
}

}  // namespace brimble
