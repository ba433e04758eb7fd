// The agent app's usage label: whether it says the agent is paused for usage.
#pragma once

#include <string_view>

namespace valtric::cli {

struct UsageLabel {
  // Whether the agent app's usage label says it is paused for usage.
  static bool isPaused(std::string_view text);
};

}  // namespace valtric::cli
