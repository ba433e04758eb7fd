/*
 * Collects the NAL units of one access unit in an Annex B buffer and decides, when the unit ends,
 * what it becomes. Parameter sets are also recorded in `params`, so they outlive the unit.
 * Completion empties the buffer and answers with a frame, a key still lacking sets, or nothing;
 * the loss flags stay set until the caller clears them.
 */
#include "valtric_video/assembler.hpp"

#include <utility>

namespace valtric_video {

void Assembler::record(ByteView nal, std::optional<std::uint32_t> stamp) {
  const auto slot = record_param_into(params, nal);
  if (slot && stamp) params_timestamp[*slot] = stamp;
}

void Assembler::push_nal(ByteView nal) {
  if (nal.size() < 2 || overflow) return;
  record(nal, timestamp);
  // The start code counts toward the limit. Past it the whole unit goes, and `overflow` turns
  // later pushes into no-ops until completion or abort clears it.
  if (unit.size() + sizeof kStartCode + nal.size() > kMaxUnitBytes) {
    unit.clear();
    overflow = true;
    lost_start = true;
    return;
  }
  unit.insert(unit.end(), std::begin(kStartCode), std::end(kStartCode));
  unit.insert(unit.end(), nal.begin(), nal.end());
}

void Assembler::abort_current() {
  for (ByteView nal : nal_units(unit)) {
    const auto body = nal_body(nal);
    if (body && !body->empty() && is_param_type(nal_type((*body)[0]))) record(*body, timestamp);
  }
  unit.clear();
  overflow = false;
  timestamp.reset();
}

Completion Assembler::complete_for_pipeline(bool keep, bool startup, bool pending_exists) {
  if (overflow) {
    overflow = false;
    unit.clear();
    return std::monostate{};
  }
  ParamSets own;
  bool seen_slice = false, first_slice_flag = false, key = false;
  for (ByteView nal : nal_units(unit)) {
    const auto body = nal_body(nal);
    if (!body || body->empty()) continue;
    const int type = nal_type((*body)[0]);
    if (is_param_type(type)) {
      record_param_into(own, *body);
      record(*body, timestamp);
    } else if (type < kVps) {
      // The flag is the top bit after the two-byte header. Only the first slice seen counts: if it
      // lacks the flag, the picture's beginning is missing.
      if (!seen_slice) first_slice_flag = body->size() > 2 && ((*body)[2] & 0x80);
      seen_slice = true;
      if (is_irap_header((*body)[0])) key = true;
    }
  }
  Bytes built = std::exchange(unit, {});
  if (!seen_slice) return std::monostate{};
  if (!first_slice_flag) {
    lost_start = true;
    return std::monostate{};
  }
  if (!key) return FinishedFrame{keep ? std::optional<Bytes>(std::move(built)) : std::nullopt, false};

  const bool all_own = own[0] && own[1] && own[2];
  const bool held_any = own[0] || own[1] || own[2];
  if (all_own && (params_complete_and_valid(own) || params_complete_and_valid(params))) {
    if (!keep) return FinishedFrame{std::nullopt, true};
    if (hevc_has_parameter_sets(built) && hevc_codec(built)) return FinishedFrame{std::move(built), true};
    lost_params = true;
    return std::monostate{};
  }
  // The loop above has already recorded this unit's own sets in `params`, so a unit that brought
  // only a PPS gets the held VPS and SPS together with that PPS.
  if (!all_own && params_complete_and_valid(params)) {
    if (!keep) return FinishedFrame{std::nullopt, true};
    if (auto with_sets = prepend_params(params, built)) return FinishedFrame{std::move(*with_sets), true};
    lost_params = true;
    return std::monostate{};
  }
  // key_without_sets takes the bytes out of `unit`, so they go back first.
  unit = std::move(built);
  return key_without_sets(own, keep, startup, pending_exists, held_any);
}

Completion Assembler::key_without_sets(const ParamSets& own, bool keep, bool startup, bool pending_exists,
                                       bool held_any) {
  Bytes built = std::exchange(unit, {});
  if (startup) {
    ParamSets sets = own;
    // A held set is borrowed only if it carries this unit's timestamp: for a unit at 9000, an SPS
    // stamped 9000 fills the empty slot, one stamped 6000 does not.
    for (int slot = 0; slot < 3; ++slot)
      if (!sets[slot] && params[slot] && timestamp && params_timestamp[slot] == timestamp) sets[slot] = params[slot];
    return StartupKey{std::move(built), std::move(sets), timestamp.value_or(0), keep};
  }
  if (pending_exists) return WaitingKey{std::move(built), keep, held_any};
  lost_params = true;
  return std::monostate{};
}

}  // namespace valtric_video
