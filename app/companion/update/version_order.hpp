// The order of version texts as desktop updaters compare them.
#pragma once

#include <compare>
#include <string_view>

namespace valtric::companion::update {

// Compares two version texts part by part: runs of digits as numbers (so 1.10 follows 1.9), runs
// of letters as text, everything else only separates parts. A number follows letters at the same
// place (1.0.1 follows 1.0b), letters where the other version has ended mark a pre-release (1.0b1
// comes before 1.0), and missing numbers count as 0 (1.0 equals 1.0.0).
std::strong_ordering compareVersions(std::string_view a, std::string_view b);

}  // namespace valtric::companion::update
