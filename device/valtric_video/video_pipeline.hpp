// The frame assembly of the phone's HEVC video: RTP payloads (RFC 7798) in sequence-number order
// whatever order they came in, whole Annex B access units out, a key frame always with VPS, SPS
// and PPS in front. A pure stage: the caller passes the instant with every packet.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "valtric_video/assembler.hpp"
#include "valtric_video/nal.hpp"

namespace valtric_video {

using Instant = std::chrono::steady_clock::time_point;

struct CompletedFrame {
  // The access unit's RTP timestamp when its marker bit completed it.
  std::optional<std::uint32_t> ack;
  // One access unit, shared and never changed; null when the caller asked not to keep bytes.
  std::shared_ptr<const Bytes> bytes;
  bool key = false;
};

class VideoPipeline {
 public:
  // Packets wait for a start point while fewer than this are stored; more than this skips a gap.
  static constexpr std::size_t kReorderLimit = 128;
  // How long packets wait for a start point, and a first key frame for its parameter sets.
  static constexpr std::chrono::milliseconds kStartWait{150};
  static constexpr std::uint64_t kPendingPackets = 8;

  // `keep`: hand out the frames' bytes.
  std::vector<CompletedFrame> push(Instant now, std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                   ByteView payload, bool keep);
  // Whether the picture needs a new key frame since the last call.
  bool take_keyframe_wanted() { return std::exchange(keyframe_wanted_, false); }

  // Packets waiting for their turn (bounded by kReorderLimit + 1).
  std::size_t waiting() const { return reorder_.size(); }

 private:
  struct ReorderPacket {
    Bytes payload;
    std::uint32_t timestamp = 0;
    bool marker = false;
  };
  struct WaitingTrailing {
    WaitingKey key;
    std::optional<std::uint32_t> ack;
  };
  using Trailing = std::variant<CompletedFrame, WaitingTrailing>;
  struct PendingStartupKey {
    Bytes unit;
    ParamSets sets;
    std::optional<std::uint32_t> ack;
    Instant made;
    std::uint64_t packets = 0;
    std::uint32_t timestamp = 0;
    bool keep = false;
    std::vector<Trailing> trailing;
  };

  bool startup() const { return !pending_key_ && !key_emitted_; }
  void take_late(std::uint32_t timestamp, ByteView payload, bool keep);
  bool find_start(std::uint16_t sequence, std::uint32_t timestamp, ByteView payload);
  void skip_gap(bool keep);
  void drain_in_order(bool keep);
  void process_ordered(std::uint32_t timestamp, bool marker, ByteView payload, bool keep);
  // False when the packet's processing ends here.
  bool take_fragment(std::uint32_t timestamp, ByteView payload);
  void end_fragment();
  void emit_assembled(Completion completion, std::optional<std::uint32_t> ack);
  void harvest_param_sets_at(ByteView payload, std::uint32_t timestamp);
  void expire_pending_startup_key();
  void try_complete_pending_startup_key(bool keep);
  void output(std::optional<std::uint32_t> ack, std::optional<Bytes> bytes, bool key);

  Instant now_{};
  std::vector<CompletedFrame> out_;

  Bytes fragment_;
  Assembler assembler_;
  std::optional<PendingStartupKey> pending_key_;
  std::optional<std::uint32_t> skip_timestamp_;
  std::optional<Instant> gap_since_;
  std::map<std::uint16_t, ReorderPacket> reorder_;
  std::optional<std::uint16_t> next_seq_;
  bool in_fragment_ = false;
  bool keyframe_wanted_ = false;
  bool key_emitted_ = false;
};

// Whether the packet could begin the stream: nothing in it depends on an earlier packet.
bool can_start_stream(ByteView payload);

}  // namespace valtric_video
