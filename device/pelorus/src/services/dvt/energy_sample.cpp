#include "services/dvt/energy_sample.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "core/pelorus_error.hpp"
#include "services/dvt/archived_objects.hpp"

namespace pelorus::services::dvt {
namespace {

// An optional "+", then decimal digits only, within 32 bits; anything else is 0.
std::uint32_t pid_of(std::string_view key) {
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::int64_t seconds_of(const plist::Value* value) {
  if (!value) return 0;
  if (const auto* integer = value->as_integer()) return integer->as_signed().value_or(0);
  auto real = value->as_real();
  if (!real || std::isnan(*real)) return 0;
  if (*real >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (*real <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*real);
}

double cost_of(const plist::Value* value) {
  if (!value) return 0;
  if (const auto* integer = value->as_integer()) {
    auto signed_value = integer->as_signed();
    return signed_value ? static_cast<double>(*signed_value) : 0.0;
  }
  return value->as_real().value_or(0.0);
}

EnergySample sample_of(std::string_view key, const plist::Dictionary& figures) {
  EnergySample sample;
  sample.pid = pid_of(key);
  sample.seconds = seconds_of(figures.get("kIDEGaugeSecondsSinceInitialQueryKey"));
  sample.energy_cost = cost_of(figures.get("energy.cost"));
  sample.cpu_cost = cost_of(figures.get("energy.cpu.cost"));
  sample.gpu_cost = cost_of(figures.get("energy.gpu.cost"));
  sample.networking_cost = cost_of(figures.get("energy.networking.cost"));
  sample.display_cost = cost_of(figures.get("energy.display.cost"));
  sample.location_cost = cost_of(figures.get("energy.location.cost"));
  sample.appstate_cost = cost_of(figures.get("energy.appstate.cost"));
  return sample;
}

}  // namespace

std::vector<EnergySample> EnergySample::from_bytes(ByteView bytes) {
  const plist::Value reply = decode_nka_int_keys(bytes);
  const auto* processes = reply.as_dictionary();
  if (!processes) throw PelorusError::unexpected_response("energy response is not a dict");
  std::vector<EnergySample> samples;
  for (const auto& [key, value] : *processes)
    if (const auto* figures = value.as_dictionary()) samples.push_back(sample_of(key, *figures));
  return samples;
}

}  // namespace pelorus::services::dvt
