/*
 * Checks the kind derived from each exit code, and that a given kind wins.
 */
#include "base/failure.hpp"

#include <gtest/gtest.h>

namespace valtric::base {
namespace {

TEST(Failure, KindFollowsTheExitCodeUnlessGiven) {
  struct Case {
    int code;
    std::optional<std::string> kind;
    const char* expected;
  };
  // Plain numbers pin the values a caller of the process sees, so a changed constant shows up
  // here; 130 is 128 plus SIGINT's 2, and 5 has no constant, so it falls to the default.
  const Case cases[] = {
      {64, std::nullopt, "usage"},
      {69, std::nullopt, "app_unavailable"},
      {75, std::nullopt, "busy"},
      {77, std::nullopt, "permission"},
      {130, std::nullopt, "cancelled"},
      {2, std::nullopt, "unconfirmed"},
      {3, std::nullopt, "demo_failed"},
      {4, std::nullopt, "blocked"},
      {5, std::nullopt, "local_error"},
      {1, std::nullopt, "local_error"},
      {2, "invalid_response", "invalid_response"},
  };
  for (const auto& c : cases) {
    Failure f("Message.", c.code, c.kind);
    EXPECT_EQ(f.kind(), c.expected) << c.code;
    EXPECT_EQ(f.code(), c.code);
  }
  EXPECT_EQ(Failure("Default.").code(), 1);
}

}  // namespace
}  // namespace valtric::base
