#include "watch/nal_inspection.hpp"

namespace brindle_device::watch {
namespace {

constexpr int kFirstNonPicture = 32;

int type_of(pelorus::ByteView unit) { return (unit[0] >> 1) & 0x3F; }

}  // namespace

std::vector<pelorus::ByteView> nal_unit_bodies(pelorus::ByteView bytes) {
  std::vector<std::size_t> starts;  // the first byte after each start code
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<pelorus::ByteView> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = bytes.size();
    if (k + 1 < starts.size()) {
      end = starts[k + 1] - 3;
      if (end > starts[k] && bytes[end - 1] == 0) --end;
    }
    units.push_back(bytes.subspan(starts[k], end - starts[k]));
  }
  return units;
}

bool has_irap(pelorus::ByteView bytes) {
  for (pelorus::ByteView unit : nal_unit_bodies(bytes))
    if (unit.size() >= 2 && (unit[0] & 0x70) == 0x20) return true;
  return false;
}

bool is_rasl(pelorus::ByteView bytes) {
  bool first = true;
  for (pelorus::ByteView unit : nal_unit_bodies(bytes)) {
    if (unit.size() < 2 || type_of(unit) >= kFirstNonPicture) continue;
    const int type = type_of(unit);
    if (type != 8 && type != 9) return false;
    first = false;
  }
  return !first;
}

}  // namespace brindle_device::watch
