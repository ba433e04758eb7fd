// The energy monitor's replies: per-process energy figures out of a keyed archive.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.hpp"

namespace pelorus::services::dvt {

struct EnergySample {
  std::uint32_t pid = 0;  // 0 when the reply's key is not a process number
  std::int64_t seconds = 0;
  double energy_cost = 0;
  double cpu_cost = 0;
  double gpu_cost = 0;
  double networking_cost = 0;
  double display_cost = 0;
  double location_cost = 0;
  double appstate_cost = 0;

  // One sample per process dictionary of the reply, in reply order. Failures are UnexpectedResponse.
  static std::vector<EnergySample> from_bytes(ByteView bytes);

  friend bool operator==(const EnergySample&, const EnergySample&) = default;
};

}  // namespace pelorus::services::dvt
