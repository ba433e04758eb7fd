/*
 * Checks the line layout with a fixed stamp, and only the shape of the current one, since its
 * value changes.
 */
#include "base/diagnostics.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace valtric::base {
namespace {

TEST(Diagnostics, ALogLineIsTheStampTwoSpacesTheTextAndALineFeed) {
  EXPECT_EQ(logLineText("2025-01-31T09:15:02Z", "Screen closed"), "2025-01-31T09:15:02Z  Screen closed\n");
  EXPECT_TRUE(std::regex_match(utcTimeStamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << utcTimeStamp();
}

}  // namespace
}  // namespace valtric::base
