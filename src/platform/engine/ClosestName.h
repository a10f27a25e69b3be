#pragma once
// The known name closest to a misspelt one, for "did you mean ...?" in the messages about an
// unknown settings member, component type or template field.
#include <string>
#include <string_view>
#include <vector>

namespace brimble::engine {

// The candidate nearest to `name` by edit distance (insertions, deletions, substitutions and
// swaps of neighbours; letter case counts half), when it is near enough to be a likely typo:
// at most a third of the longer name's length, and at least 1 edit allowed. "" when none is.
std::string ClosestName(std::string_view name, const std::vector<std::string>& candidates);

// " (did you mean X?)" for the closest name, or "" when there is none.
std::string DidYouMean(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace brimble::engine
