// What the live watch reads in an assembled access unit before it hands it out: its NAL units,
// whether it holds a key picture and whether its pictures are all RASL.
#include "watch/nal_inspection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brindle_device::watch;
  const pelorus::ByteView bytes(data, size);
  for (const pelorus::ByteView unit : nal_unit_bodies(bytes))
    if (unit.data() < data || unit.data() + unit.size() > data + size) __builtin_trap();
  // A key picture is no RASL picture, so an access unit holding one is never dropped as RASL.
  if (has_irap(bytes) && is_rasl(bytes)) __builtin_trap();
  return 0;
}
