/*
 * Checks the text form of two fresh identifiers and that they differ.
 */
#include "base/fresh_uuid.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace valtric::base {
namespace {

TEST(FreshUUID, IsANewUpperCaseRandomIdentifierEachTime) {
  // The 4 is the version digit; the 8, 9, A or B carries the variant bits 10.
  const std::regex version4("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::string first = freshUUID();
  const std::string second = freshUUID();
  EXPECT_TRUE(std::regex_match(first, version4)) << first;
  EXPECT_TRUE(std::regex_match(second, version4)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace valtric::base
