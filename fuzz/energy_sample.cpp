// The energy instrument's replies (a keyed archive of per-process samples).
#include "refusal.hpp"
#include "services/dvt/energy_sample.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus::services::dvt;
  valtric::fuzz::decode_or_refuse([&] { (void)EnergySample::from_bytes(valtric::fuzz::input(data, size)); });
  return 0;
}
