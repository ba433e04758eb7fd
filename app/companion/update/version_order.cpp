/*
 * Cuts each version text into runs of digits and runs of letters and compares the runs place by
 * place, where the first difference decides. Numbers stay text throughout, so their length has no
 * limit. The runs are views into the caller's texts, which must live through the comparison.
 */
#include "companion/update/version_order.hpp"

#include <cctype>
#include <optional>
#include <vector>

namespace valtric::companion::update {

namespace {

struct Part {
  bool number = false;
  std::string_view text;  // digits without leading zeros, or letters
};

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

std::vector<Part> parts(std::string_view version) {
  std::vector<Part> found;
  std::size_t i = 0;
  while (i < version.size()) {
    const char c = version[i];
    if (!digit(c) && !letter(c)) {
      ++i;
      continue;
    }
    const bool number = digit(c);
    std::size_t end = i;
    while (end < version.size() && (number ? digit(version[end]) : letter(version[end]))) ++end;
    std::string_view text = version.substr(i, end - i);
    // Keeps at least one digit: "007" becomes "7" and "000" becomes "0", which comparePlace relies
    // on.
    if (number) {
      while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    }
    found.push_back({number, text});
    i = end;
  }
  return found;
}

std::strong_ordering compareNumbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger, so "10" beats "9"; equal lengths
  // compare digit by digit.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compareLetters(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x <=> y;
  }
  return a.size() <=> b.size();
}

// One place of the two versions; none stands for a version that has ended.
std::strong_ordering comparePlace(const std::optional<Part>& a, const std::optional<Part>& b) {
  if (a && b) {
    if (a->number && b->number) return compareNumbers(a->text, b->text);
    if (!a->number && !b->number) return compareLetters(a->text, b->text);
    return a->number ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // At least one side is present, because the caller's index is below one of the two sizes.
  const Part& present = a ? *a : *b;
  const auto presentSide = a ? std::strong_ordering::greater : std::strong_ordering::less;
  // Comparing 0 with the ordering reverses it: the side with the extra letters becomes the
  // smaller.
  if (!present.number) return 0 <=> presentSide;  // a pre-release comes before the release
  if (present.text == "0") return std::strong_ordering::equal;
  return presentSide;
}

}  // namespace

std::strong_ordering compareVersions(std::string_view a, std::string_view b) {
  const auto left = parts(a), right = parts(b);
  for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
    const auto order = comparePlace(i < left.size() ? std::optional(left[i]) : std::nullopt,
                                    i < right.size() ? std::optional(right[i]) : std::nullopt);
    if (order != 0) return order;
  }
  return std::strong_ordering::equal;
}

}  // namespace valtric::companion::update
