/*
 * Finds the units of an HEVC Annex B buffer by their start codes and judges them by the type in
 * their first header byte. Both picture tests go through the same unit splitter, while the
 * division into access units scans the bytes itself.
 */
#include "watch/nal_inspection.hpp"

#include <algorithm>

namespace brindle_device::watch {
namespace {

constexpr int kFirstNonPicture = 32;
// The first byte of an access unit delimiter's header, the layer bit aside (type 35).
constexpr std::uint8_t kDelimiter = 0x46;

// The type is the six bits above the lowest one: 0x26 gives 19. The unit must not be empty.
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
      // Drops the extra zero of a four-byte start code: in 00 00 01 40 00 00 00 01 42 the first
      // unit is just 40.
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
    // One picture of another type settles it; with no picture at all the answer is false.
    if (type != 8 && type != 9) return false;
    first = false;
  }
  return !first;
}

std::vector<pelorus::Bytes> access_units(pelorus::ByteView bytes) {
  std::vector<std::size_t> cuts{0};
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || (bytes[i + 3] & 0x7E) != kDelimiter) continue;
    const std::size_t cut = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
    // A delimiter at the very start would cut at 0 again and make an empty piece. Empty input
    // still gives one empty piece.
    if (cut != cuts.back()) cuts.push_back(cut);
  }
  cuts.push_back(bytes.size());
  std::vector<pelorus::Bytes> pieces;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const auto piece = bytes.subspan(cuts[k], cuts[k + 1] - cuts[k]);
    const bool last = k + 2 == cuts.size();
    if (!last && std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0; })) continue;
    pieces.emplace_back(piece.begin(), piece.end());
  }
  return pieces;
}

}  // namespace brindle_device::watch
