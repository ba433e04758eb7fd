// HEVC NAL units as the frame assembly sees them: Annex B scanning, unit types, the units of an
// aggregation packet (RFC 7798), and the stored parameter sets with the checks that make them usable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace valtric_video {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr int kVps = 32;
inline constexpr int kSps = 33;
inline constexpr int kPps = 34;
inline constexpr int kAggregation = 48;
inline constexpr int kFragmentation = 49;
inline constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

// The type of a NAL unit whose header starts at `first`.
inline int nal_type(std::uint8_t first) { return (first >> 1) & 0x3F; }
// Types 16 to 23: a random-access picture.
inline bool is_irap_header(std::uint8_t first) { return (first & 0x70) == 0x20; }
inline bool is_param_type(int type) { return type >= kVps && type <= kPps; }

// The units of an Annex B buffer, each with its start code (four bytes when a zero precedes the
// three-byte one).
std::vector<ByteView> nal_units(ByteView bytes);
// The same units one by one, until `visit` answers false.
template <class F>
void visit_nal_units(ByteView bytes, F visit);
// Where the next three-byte start code begins at or after `from`; the size when there is none.
std::size_t find_start_code(ByteView bytes, std::size_t from);
// The bytes after the unit's start code; nothing without one.
std::optional<ByteView> nal_body(ByteView unit);
std::optional<int> nal_type_of_unit(ByteView unit);

// The units of an aggregation packet, after its two-byte header; a size running past the end ends it.
std::vector<ByteView> ap_nals(ByteView payload);

// The last VPS, SPS and PPS, each with a four-byte start code.
using ParamSets = std::array<std::optional<Bytes>, 3>;

// Stores a parameter-set unit (no start code) in its slot; the slot, or nothing for other types.
std::optional<int> record_param_into(ParamSets& sets, ByteView nal);
bool is_param_only_payload(ByteView payload);
void collect_param_sets_into(ParamSets& sets, ByteView payload);
bool hevc_has_parameter_sets(ByteView annexb);
// The "hvc1" codec string of the buffer's first SPS; nothing when the SPS is too short to read.
std::optional<std::string> hevc_codec(ByteView annexb);
bool params_complete_and_valid(const ParamSets& sets);
// VPS, SPS and PPS in front of the unit's other NAL units; nothing unless the sets are usable.
std::optional<Bytes> prepend_params(const ParamSets& sets, ByteView unit);

template <class F>
void visit_nal_units(ByteView bytes, F visit) {
  std::size_t code = find_start_code(bytes, 0);
  while (code < bytes.size()) {
    const std::size_t begin = code > 0 && bytes[code - 1] == 0 ? code - 1 : code;
    const std::size_t next = find_start_code(bytes, code + 3);
    const std::size_t end = next < bytes.size() && bytes[next - 1] == 0 && next - 1 > code + 2 ? next - 1 : next;
    if (!visit(bytes.subspan(begin, end - begin))) return;
    code = next;
  }
}

}  // namespace valtric_video
