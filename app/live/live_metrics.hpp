// The live link's counters.
#pragma once

#include <cstdint>

namespace valtric::live {

// The live link's counters since its last tick.
struct LiveMetrics {
  std::uint64_t rxBytes = 0;  // payload bytes delivered to the host
  std::uint64_t txBytes = 0;  // payload bytes the outboxes handed to the network
  std::uint64_t droppedVideo = 0;
  std::uint64_t droppedAudio = 0;
  std::uint64_t rttMs = 0;  // of the last answered control-pipe ping

  bool operator==(const LiveMetrics&) const = default;
};

}  // namespace valtric::live
