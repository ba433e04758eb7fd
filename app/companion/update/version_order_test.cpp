/*
 * Checks compareVersions against pairs in a known order and against texts that must count as
 * equal. Each ordered pair is compared in both directions, so an ordering that is right only one
 * way round fails.
 */
#include "companion/update/version_order.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace valtric::companion::update {
namespace {

struct Order {
  const char* older;
  const char* newer;
};

void PrintTo(const Order& order, std::ostream* out) { *out << '"' << order.older << "\" < \"" << order.newer << '"'; }

class VersionOrder : public ::testing::TestWithParam<Order> {};

TEST_P(VersionOrder, TheNewerFollowsEitherWay) {
  const auto [older, newer] = GetParam();
  // The comparison with strong_ordering::less rejects both a reversed and an equal result.
  EXPECT_EQ(compareVersions(older, newer), std::strong_ordering::less) << older << " < " << newer;
  EXPECT_EQ(compareVersions(newer, older), std::strong_ordering::greater) << newer << " > " << older;
}

INSTANTIATE_TEST_SUITE_P(Pairs, VersionOrder,
                         ::testing::Values(Order{"1.9", "1.10"}, Order{"1.1.0", "1.2.0"}, Order{"1.1.0", "1.1.1"},
                                           Order{"1.99.99", "2"}, Order{"1.0", "1.0.1"},
                                           Order{"1.0b1", "1.0"},  // a pre-release comes first
                                           Order{"1.0b1", "1.0b2"}, Order{"1.0b9", "1.0rc1"},
                                           Order{"1.0b", "1.0.1"},      // a number follows letters
                                           Order{"1.9", "1.20240101"},  // more digits than fit a long
                                           Order{"1.99999999999999999999", "1.100000000000000000000"},
                                           Order{"", "0.1"}),
                         [](const auto& info) {
                           // Makes "0_1_9_before_1_10" of the first pair. The index in front keeps
                           // names distinct even where different separators turn into the same
                           // underscore.
                           std::string name = std::string(info.param.older) + "_before_" + info.param.newer;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return std::to_string(info.index) + "_" + name;
                         });

TEST(VersionOrder, EqualVersions) {
  // Each pair covers one rule: missing zeros, identical texts, leading zeros, letter case, and
  // separators of different kinds.
  for (auto [a, b] : {std::pair{"1.0", "1.0.0"}, std::pair{"1.1.0", "1.1.0"}, std::pair{"01.2", "1.2"},
                      std::pair{"1.0B1", "1.0b1"}, std::pair{"1-2", "1.2"}}) {
    EXPECT_EQ(compareVersions(a, b), std::strong_ordering::equal) << a << " = " << b;
  }
}

}  // namespace
}  // namespace valtric::companion::update
