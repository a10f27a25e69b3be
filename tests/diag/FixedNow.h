#pragma once
// The one moment the diagnostics tests live at, so that stamps and due times are exact.
#include <ctime>

namespace brimble::testing {

// 03/07/2026 14:05:09 in UTC.
constexpr std::time_t kNow = 1772892309;
inline std::time_t FixedNow() { return kNow; }

}  // namespace brimble::testing
