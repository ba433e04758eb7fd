/*
 * Checks the label texts that count as paused, through UsageLabel::isPaused alone.
 */
#include "cli/usage_label.hpp"

#include <gtest/gtest.h>

namespace valtric::cli {
namespace {

TEST(UsageLabel, RecognisesPausedAndLimitTexts) {
  struct Case {
    const char* text;
    bool paused;
  };
  // The limit texts match as bare prefixes, so a trailing "x" still counts, whereas "pausedx" does
  // not; Unicode white space in front is trimmed.
  const Case cases[] = {
      {"paused", true},
      {"  Paused \n", true},
      {"PAUSED until 5 pm", true},
      {"Paused\u00b7resumes at 5", true},
      {"\u2028\u00a0Usage limit reached. Try later", true},
      {"Weekly limit reached", true},
      {"weekly limit reachedx", true},
      {"pausedx", false},
      {"paused-", false},
      {"not paused", false},
      {"usage limit", false},
      {"", false},
      {"Usage 40%", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UsageLabel::isPaused(c.text), c.paused) << c.text;
  }
}

}  // namespace
}  // namespace valtric::cli
