#pragma once
// One table of names and values per enumeration: its name function reads it and its
// scripts' face (EnumBinder::Values) binds it, so the two cannot drift apart.
#include <cstddef>
#include <span>

namespace brimble {

template <class E>
struct EnumName {
    const char* name;
    E value;
};

// The name of `value` in `table`, or `fallback` for a value the table does not hold.
template <class E>
constexpr const char* NameIn(std::span<const EnumName<E>> table, E value, const char* fallback) {
    for (const auto& entry : table)
        if (entry.value == value) return entry.name;
    return fallback;
}

template <class E, std::size_t N>
constexpr const char* NameIn(const EnumName<E> (&table)[N], E value, const char* fallback) {
    return NameIn(std::span<const EnumName<E>>(table), value, fallback);
}

}  // namespace brimble
