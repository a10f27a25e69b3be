#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace brimble {

// An update list: relative path -> size in bytes, in the order of the index, with the
// digest the index gives for each path. A path put twice keeps its first position and
// takes the last size and digest.
class UpdateList {
public:
    void Put(const std::string& path, std::int64_t size, std::string digest);
    bool Contains(const std::string& path) const { return m_items.count(path) != 0; }
    std::int64_t SizeOf(const std::string& path) const;
    // Empty for a path that is not listed.
    const std::string& DigestOf(const std::string& path) const;
    const std::vector<std::string>& Paths() const { return m_order; }
    // The sum of the sizes, held at the largest 64-bit value rather than overflowing.
    std::int64_t TotalSize() const;
    std::size_t size() const { return m_order.size(); }
    bool empty() const { return m_order.empty(); }
    void Clear();

private:
    struct Item {
        std::int64_t size = 0;
        std::string digest;
    };
    std::vector<std::string> m_order;
    std::unordered_map<std::string, Item> m_items;
};

}  // namespace brimble
