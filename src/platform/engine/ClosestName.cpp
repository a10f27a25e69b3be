/*
 * Finds a likely intended name by scoring each candidate with a weighted edit distance and keeping
 * the lowest score within a limit that grows with length. Scores count in half steps so that a
 * case slip can cost half an edit in whole numbers.
 */
#include "platform/engine/ClosestName.h"

#include <algorithm>
#include <cctype>

namespace brimble::engine {
namespace {

// Edit distance in half steps: a letter that differs only in case costs 1, any other edit 2.
int Distance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    // d[i][j] is the cost of turning the first i letters of a into the first j of b; against an
    // empty prefix each letter costs a full edit.
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(2 * i);
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(2 * j);
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const int change = a[i - 1] == b[j - 1] ? 0 : lower(a[i - 1]) == lower(b[j - 1]) ? 1 : 2;
            int best = std::min({d[i - 1][j] + 2, d[i][j - 1] + 2, d[i - 1][j - 1] + change});
            // Swapped neighbours cost one edit: "tset" to "test" is 2, not 4 for two
            // substitutions. The letters must match in case.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, d[i - 2][j - 2] + 2);
            d[i][j] = best;
        }
    }
    return d[n][m];
}

}  // namespace

std::string ClosestName(std::string_view name, const std::vector<std::string>& candidates) {
    // Names are short (tens of letters) and lists small (tens of names): a full table each.
    if (name.size() > 256) return {};
    std::string best;
    int bestDistance = 0;
    for (const std::string& candidate : candidates) {
        if (candidate.size() > 256 || candidate == name) continue;
        const int distance = Distance(name, candidate);
        // In half steps: "volme" against "volume" allows 2 * (6 / 3) = 4 and scores 2.
        const int allowed = 2 * std::max<int>(1, static_cast<int>(std::max(name.size(), candidate.size()) / 3));
        if (distance > allowed) continue;
        // Strictly less, so the earlier candidate wins a tie.
        if (best.empty() || distance < bestDistance) best = candidate, bestDistance = distance;
    }
    return best;
}

std::string DidYouMean(std::string_view name, const std::vector<std::string>& candidates) {
    const std::string closest = ClosestName(name, candidates);
    return closest.empty() ? std::string() : " (did you mean " + closest + "?)";
}

}  // namespace brimble::engine
