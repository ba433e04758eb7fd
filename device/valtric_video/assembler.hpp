// The access unit being built from NAL units, the last parameter sets, and what a finished unit
// becomes for the pipeline.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "valtric_video/nal.hpp"

namespace valtric_video {

// An access unit and a rebuilt NAL unit each stay within this.
inline constexpr std::size_t kMaxUnitBytes = 8u << 20;

// A finished access unit; no bytes when the caller asked not to keep them.
struct FinishedFrame {
  std::optional<Bytes> bytes;
  bool key = false;
};

// A first key frame whose parameter sets are still missing.
struct StartupKey {
  Bytes unit;
  ParamSets sets;
  std::uint32_t timestamp = 0;
  bool keep = false;
};

// A later key frame without usable parameter sets, while a start-up key waits.
struct WaitingKey {
  Bytes unit;
  bool keep = false;
  bool held_params = false;
};

using Completion = std::variant<std::monostate, FinishedFrame, StartupKey, WaitingKey>;

struct Assembler {
  Bytes unit;
  ParamSets params;
  std::optional<std::uint32_t> timestamp;
  std::array<std::optional<std::uint32_t>, 3> params_timestamp;
  bool overflow = false;
  bool lost_start = false;
  bool lost_params = false;

  // One NAL unit without start code.
  void push_nal(ByteView nal);
  // Keeps the unit's parameter sets, drops the rest.
  void abort_current();
  // `startup`: no key frame handed out or pending yet; `pending_exists`: a start-up key waits.
  Completion complete_for_pipeline(bool keep, bool startup, bool pending_exists);

  // Records a parameter-set unit in `params`, stamped with `stamp` when there is one.
  void record(ByteView nal, std::optional<std::uint32_t> stamp);

 private:
  Completion key_without_sets(const ParamSets& own, bool keep, bool startup, bool pending_exists, bool held_any);
};

}  // namespace valtric_video
