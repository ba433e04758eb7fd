/*
 * Splits HEVC byte streams and packets into NAL units and manages the stored parameter sets. The
 * scanners return views into the caller's buffer, so that buffer must outlive them, while stored
 * sets and rebuilt units are copies. The usability check, the codec string and the rebuilding of a
 * key unit all build on the same scan.
 */
#include "valtric_video/nal.hpp"

#include <cstdio>
#include <cstring>

namespace valtric_video {

std::size_t find_start_code(ByteView bytes, std::size_t from) {
  // Looks for the 01 and checks the two zeros before it: slice data holds few 01 bytes.
  std::size_t at = from + 2;
  // `at` is where the 01 may stand, two bytes past the earliest start, so the look back never goes
  // before `from`. For 00 00 01 at offset 5 the 01 is found at 7 and 5 is returned.
  while (at < bytes.size()) {
    const void* one = std::memchr(bytes.data() + at, 1, bytes.size() - at);
    if (!one) return bytes.size();
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(one) - bytes.data());
    if (bytes[at - 1] == 0 && bytes[at - 2] == 0) return at - 2;
    ++at;
  }
  return bytes.size();
}

std::vector<ByteView> nal_units(ByteView bytes) {
  std::vector<ByteView> units;
  visit_nal_units(bytes, [&](ByteView unit) {
    units.push_back(unit);
    return true;
  });
  return units;
}

std::optional<ByteView> nal_body(ByteView unit) {
  if (unit.size() >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) return unit.subspan(4);
  if (unit.size() >= 3 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1) return unit.subspan(3);
  return std::nullopt;
}

std::optional<int> nal_type_of_unit(ByteView unit) {
  const auto body = nal_body(unit);
  if (!body || body->empty()) return std::nullopt;
  return nal_type((*body)[0]);
}

std::vector<ByteView> ap_nals(ByteView payload) {
  std::vector<ByteView> units;
  std::size_t at = 2;
  while (at + 2 <= payload.size()) {
    // The size is big-endian: 01 02 means 258 bytes.
    const std::size_t size = (std::size_t{payload[at]} << 8) | payload[at + 1];
    at += 2;
    // The loop condition keeps `at` within the payload, so the subtraction cannot wrap. Units read
    // before a bad size are still returned.
    if (size > payload.size() - at) break;
    // A size of zero gives an empty view, so callers must check before they read a header byte.
    units.push_back(payload.subspan(at, size));
    at += size;
  }
  return units;
}

std::optional<int> record_param_into(ParamSets& sets, ByteView nal) {
  if (nal.empty() || !is_param_type(nal_type(nal[0]))) return std::nullopt;
  // VPS, SPS and PPS land in slots 0, 1 and 2; other code relies on the SPS being in slot 1.
  const int slot = nal_type(nal[0]) - kVps;
  Bytes stored(std::begin(kStartCode), std::end(kStartCode));
  stored.insert(stored.end(), nal.begin(), nal.end());
  if (sets[slot] != stored) sets[slot] = std::move(stored);
  return slot;
}

bool is_param_only_payload(ByteView payload) {
  if (payload.size() < 2) return false;
  const int type = nal_type(payload[0]);
  if (is_param_type(type)) return true;
  if (type != kAggregation) return false;
  const std::vector<ByteView> units = ap_nals(payload);
  if (units.empty()) return false;
  // One unit of another type is enough to make the packet count as picture data.
  for (ByteView unit : units)
    if (unit.size() < 2 || !is_param_type(nal_type(unit[0]))) return false;
  return true;
}

void collect_param_sets_into(ParamSets& sets, ByteView payload) {
  if (payload.empty()) return;
  if (nal_type(payload[0]) == kAggregation) {
    for (ByteView unit : ap_nals(payload)) record_param_into(sets, unit);
    return;
  }
  record_param_into(sets, payload);
}

bool hevc_has_parameter_sets(ByteView annexb) {
  bool seen[3] = {false, false, false};
  visit_nal_units(annexb, [&](ByteView unit) {
    const auto type = nal_type_of_unit(unit);
    if (type && is_param_type(*type)) seen[*type - kVps] = true;
    return !(seen[0] && seen[1] && seen[2]);
  });
  return seen[0] && seen[1] && seen[2];
}

namespace {

// The SPS body without its header and without emulation-prevention bytes.
Bytes sps_rbsp(ByteView body) {
  Bytes out;
  int zeros = 0;
  for (std::size_t i = 2; i < body.size(); ++i) {
    // An encoder inserts 03 after two zeros so that no start code appears inside a unit: 00 00 03
    // 01 becomes 00 00 01 here. The zero count restarts after the dropped byte.
    if (zeros >= 2 && body[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = body[i] == 0 ? zeros + 1 : 0;
    out.push_back(body[i]);
  }
  return out;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// ISO/IEC 14496-15's codec string from profile_tier_level, which follows the SPS's first byte.
std::string codec_string(const Bytes& rbsp) {
  static constexpr const char* kSpace[] = {"", "A", "B", "C"};
  // Reads up to rbsp[12], so the caller must have checked for at least 13 bytes.
  const std::uint8_t ptl = rbsp[1];
  std::uint32_t flags = 0;
  for (int i = 0; i < 4; ++i) flags = (flags << 8) | rbsp[2 + i];
  // The string wants the compatibility flags in reverse bit order: 60000000 in hex becomes 6.
  std::uint32_t reversed = 0;
  for (int bit = 0; bit < 32; ++bit)
    if (flags & (1u << bit)) reversed |= 1u << (31 - bit);
  // With a first byte of 01, those flags, level byte 93 and B0 as the only non-zero constraint
  // byte, the result is "hvc1.1.6.L93.B0".
  std::string out = std::string("hvc1.") + kSpace[ptl >> 6] + std::to_string(ptl & 0x1F) + "." + hex(reversed) + "." +
                    ((ptl & 0x20) ? "H" : "L") + std::to_string(rbsp[12]);
  // Trailing zero constraint bytes are left out, but a zero between non-zero ones is written as
  // ".0".
  int last = -1;
  for (int i = 0; i < 6; ++i)
    if (rbsp[6 + i]) last = i;
  for (int i = 0; i <= last; ++i) out += "." + hex(rbsp[6 + i]);
  return out;
}

}  // namespace

std::optional<std::string> hevc_codec(ByteView annexb) {
  std::optional<std::string> codec;
  visit_nal_units(annexb, [&](ByteView unit) {
    const auto body = nal_body(unit);
    if (!body || body->empty() || nal_type((*body)[0]) != kSps) return true;
    const Bytes rbsp = sps_rbsp(*body);
    if (rbsp.size() > 12) codec = codec_string(rbsp);
    // Stops at the first SPS even if it was too short; a later one is not tried.
    return false;
  });
  return codec;
}

bool params_complete_and_valid(const ParamSets& sets) {
  // Valid means only that the SPS is long enough to give a codec string; the contents of the VPS
  // and PPS are not examined.
  return sets[0] && sets[1] && sets[2] && hevc_codec(*sets[1]).has_value();
}

std::optional<Bytes> prepend_params(const ParamSets& sets, ByteView unit) {
  if (!params_complete_and_valid(sets)) return std::nullopt;
  Bytes out;
  for (const auto& set : sets) out.insert(out.end(), set->begin(), set->end());
  for (ByteView nal : nal_units(unit)) {
    const auto type = nal_type_of_unit(nal);
    // The unit's own sets are dropped, so each type appears once, from `sets`.
    if (type && is_param_type(*type)) continue;
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

}  // namespace valtric_video
