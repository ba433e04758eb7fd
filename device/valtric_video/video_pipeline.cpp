/*
 * Turns RTP-style packets that may arrive out of order into completed frames. Each push first
 * finds a place to start, then processes packets in sequence, parks early ones in the reorder map
 * and takes only parameter sets from late ones. Ordered payloads go to the assembler, whose
 * completions are either output or held behind a start-up key that still lacks its sets. Wherever
 * data is lost, `keyframe_wanted_` is raised.
 */
#include "valtric_video/video_pipeline.hpp"

#include <utility>

namespace valtric_video {
namespace {

// `a` comes before `b` (or is `b` half the number space away).
bool older(std::uint16_t a, std::uint16_t b) { return a != b && static_cast<std::int16_t>(b - a) >= 0; }

// The flag is the first bit after the two-byte NAL header.
bool first_slice_flag(ByteView slice_body) { return slice_body.size() > 2 && (slice_body[2] & 0x80); }

bool aggregation_can_start(ByteView payload) {
  bool vps = false, other_sets = false;
  for (ByteView unit : ap_nals(payload)) {
    if (unit.empty()) continue;
    const int type = nal_type(unit[0]);
    if (type == kVps) vps = true;
    if (type == kSps || type == kPps) other_sets = true;
    // Only the first slice decides; units after it are not looked at.
    if (type < kVps && unit.size() >= 2) {
      if (!first_slice_flag(unit)) return false;
      break;
    }
  }
  // SPS or PPS without a VPS suggests that an earlier packet is still on its way, so the packet
  // waits. VPS, SPS and PPS together can start, and so can a lone first slice.
  return vps || !other_sets;
}

bool fragment_can_start(ByteView payload) {
  // Byte 2 is the fragment header: its top bit marks the first fragment and its low six bits hold
  // the type. Byte 3 is the first byte of slice data, since the unit's own two-byte header is not
  // repeated there.
  if (payload.size() < 3 || !(payload[2] & 0x80)) return false;
  if ((payload[2] & 0x3F) >= kVps || payload.size() == 3) return false;
  return (payload[3] & 0x80) != 0;
}

}  // namespace

bool can_start_stream(ByteView payload) {
  if (payload.size() < 2) return true;
  const int type = nal_type(payload[0]);
  // These wait in the reorder map: if SPS 11 and PPS 12 arrive before VPS 10, the stream starts at
  // 10 and then drains 11 and 12.
  if (type == kSps || type == kPps) return false;
  if (type < kVps) return first_slice_flag(payload);
  if (type == kAggregation) return aggregation_can_start(payload);
  if (type == kFragmentation) return fragment_can_start(payload);
  return true;
}

std::vector<CompletedFrame> VideoPipeline::push(Instant now, std::uint16_t sequence, std::uint32_t timestamp,
                                                bool marker, ByteView payload, bool keep) {
  now_ = now;
  // The vector was moved from at the end of the last push; clearing it gives it a known state
  // again.
  out_.clear();
  // While no start is found, `gap_since_` holds when the wait began. After kStartWait the parked
  // packets are given up and a new key frame is asked for.
  if (!next_seq_ && gap_since_ && now - *gap_since_ >= kStartWait) {
    reorder_.clear();
    gap_since_.reset();
    keyframe_wanted_ = true;
  }
  if (pending_key_ && now - pending_key_->made >= kStartWait) expire_pending_startup_key();
  if (next_seq_ && older(sequence, *next_seq_)) {
    take_late(timestamp, payload, keep);
    return std::move(out_);
  }
  if (!next_seq_ && !find_start(sequence, timestamp, payload)) {
    reorder_.emplace(sequence, ReorderPacket{Bytes(payload.begin(), payload.end()), timestamp, marker});
    return std::move(out_);
  }
  // Late packets have already returned, so they do not count toward the pending key's limit.
  if (pending_key_) ++pending_key_->packets;
  if (sequence == *next_seq_) {
    // Advanced before processing; the 16-bit counter wraps from 65535 to 0 as sequence numbers do.
    ++*next_seq_;
    process_ordered(timestamp, marker, payload, keep);
    drain_in_order(keep);
  } else {
    reorder_.emplace(sequence, ReorderPacket{Bytes(payload.begin(), payload.end()), timestamp, marker});
    drain_in_order(keep);
    if (reorder_.size() > kReorderLimit) skip_gap(keep);
  }
  // Checked after processing, so that the packet reaching the limit can still deliver the missing
  // sets.
  if (pending_key_ && (pending_key_->packets >= kPendingPackets || now - pending_key_->made >= kStartWait))
    expire_pending_startup_key();
  return std::move(out_);
}

// A packet behind the point of processing gives only its parameter sets.
void VideoPipeline::take_late(std::uint32_t timestamp, ByteView payload, bool keep) {
  if (pending_key_ && timestamp == pending_key_->timestamp) collect_param_sets_into(pending_key_->sets, payload);
  // Held sets that are already usable stay as they are, so an old packet cannot replace newer
  // ones.
  if (!params_complete_and_valid(assembler_.params)) harvest_param_sets_at(payload, timestamp);
  if (pending_key_ && params_complete_and_valid(pending_key_->sets)) try_complete_pending_startup_key(keep);
}

// Before the first start point: true when this packet is one (buffered older packets are then
// dropped); false when it must wait in the reorder map.
bool VideoPipeline::find_start(std::uint16_t sequence, std::uint32_t timestamp, ByteView payload) {
  if (!can_start_stream(payload)) {
    // The caller parks this packet after the clear, so it becomes the first entry of the new wait.
    if (reorder_.size() >= kReorderLimit) {
      reorder_.clear();
      keyframe_wanted_ = true;
      gap_since_ = now_;
    } else if (!gap_since_) {
      gap_since_ = now_;
    }
    return false;
  }
  gap_since_.reset();
  for (auto it = reorder_.begin(); it != reorder_.end();) {
    if (!older(it->first, sequence)) {
      ++it;
      continue;
    }
    // Sets parked under the same timestamp belong to the starting unit, so they are saved before
    // their packet is erased.
    if (it->second.timestamp == timestamp && !params_complete_and_valid(assembler_.params))
      harvest_param_sets_at(it->second.payload, timestamp);
    // Dropping anything but parameter sets means picture data was lost.
    if (!is_param_only_payload(it->second.payload)) keyframe_wanted_ = true;
    it = reorder_.erase(it);
  }
  next_seq_ = sequence;
  return true;
}

// Gives up on the missing packet: processing goes on at the nearest stored one, whose access
// unit is dropped.
void VideoPipeline::skip_gap(bool keep) {
  // Distance is measured forward modulo 65536: with 65534 expected, 65535 is 1 away and 2 is 4
  // away, so 65535 wins. The map must not be empty, which the caller's size check ensures.
  auto nearest = reorder_.end();
  for (auto it = reorder_.begin(); it != reorder_.end(); ++it)
    if (nearest == reorder_.end() ||
        static_cast<std::uint16_t>(it->first - *next_seq_) < static_cast<std::uint16_t>(nearest->first - *next_seq_))
      nearest = it;
  assembler_.abort_current();
  end_fragment();
  keyframe_wanted_ = true;
  // The missing packet may have belonged to this unit, so everything with its timestamp is
  // skipped.
  skip_timestamp_ = nearest->second.timestamp;
  const std::uint16_t resume = nearest->first;
  next_seq_ = resume;
  std::erase_if(reorder_, [&](const auto& entry) { return older(entry.first, resume); });
  drain_in_order(keep);
}

void VideoPipeline::drain_in_order(bool keep) {
  while (next_seq_) {
    const auto found = reorder_.find(*next_seq_);
    if (found == reorder_.end()) return;
    // Moved to a local and erased first, because processing works on a view of these bytes.
    ReorderPacket packet = std::move(found->second);
    reorder_.erase(found);
    ++*next_seq_;
    process_ordered(packet.timestamp, packet.marker, packet.payload, keep);
  }
}

void VideoPipeline::end_fragment() {
  in_fragment_ = false;
  fragment_.clear();
}

void VideoPipeline::process_ordered(std::uint32_t timestamp, bool marker, ByteView payload, bool keep) {
  if (skip_timestamp_) {
    if (*skip_timestamp_ == timestamp) return;
    skip_timestamp_.reset();
  }
  // A new timestamp ends the previous unit when its marker never came; such a frame carries no
  // ack. After a marker the old stamp remains, so this also runs on an empty unit, which yields
  // nothing.
  if (assembler_.timestamp && *assembler_.timestamp != timestamp) {
    end_fragment();
    emit_assembled(assembler_.complete_for_pipeline(keep, startup(), pending_key_.has_value()), std::nullopt);
  }
  assembler_.timestamp = timestamp;
  if (payload.size() >= 2) {
    const int type = nal_type(payload[0]);
    if (type == kAggregation) {
      end_fragment();
      for (ByteView unit : ap_nals(payload)) assembler_.push_nal(unit);
    } else if (type == kFragmentation && payload.size() >= 3) {
      if (!take_fragment(timestamp, payload)) return;
    } else {
      end_fragment();
      assembler_.push_nal(payload);
    }
  }
  // Covers sets that arrive after the key's unit was completed but still carry its timestamp.
  if (pending_key_ && timestamp == pending_key_->timestamp && is_param_only_payload(payload)) {
    collect_param_sets_into(pending_key_->sets, payload);
    if (params_complete_and_valid(pending_key_->sets)) try_complete_pending_startup_key(keep);
  }
  if (marker) {
    // The marker came while a fragmented unit still lacked its end, so the picture is incomplete.
    if (in_fragment_) {
      end_fragment();
      assembler_.abort_current();
      keyframe_wanted_ = true;
    } else {
      emit_assembled(assembler_.complete_for_pipeline(keep, startup(), pending_key_.has_value()), timestamp);
    }
  }
  if (assembler_.lost_start || assembler_.lost_params) {
    assembler_.lost_start = false;
    assembler_.lost_params = false;
    keyframe_wanted_ = true;
  }
}

bool VideoPipeline::take_fragment(std::uint32_t timestamp, ByteView payload) {
  const std::uint8_t header = payload[2];
  const ByteView data = payload.subspan(3);
  if (header & 0x80) {
    // Rebuilds the NAL header: the outer bits of byte 0 stay and the type comes from the fragment
    // header. With 62 and 93 in hex, the type is 19 and the new first byte is 26.
    fragment_ = {static_cast<std::uint8_t>((payload[0] & 0x81) | ((header & 0x3F) << 1)), payload[1]};
    fragment_.insert(fragment_.end(), data.begin(), data.end());
    in_fragment_ = true;
  } else if (!in_fragment_) {
    // A continuation without its first fragment cannot be used, so the rest of this timestamp is
    // skipped too.
    assembler_.abort_current();
    skip_timestamp_ = timestamp;
    keyframe_wanted_ = true;
    return false;
  } else if (fragment_.size() + data.size() > kMaxUnitBytes) {
    end_fragment();
    // Puts the assembler in the state push_nal leaves on overflow: further units are ignored until
    // completion resets it.
    assembler_.unit.clear();
    assembler_.overflow = true;
    assembler_.lost_start = true;
    keyframe_wanted_ = true;
    return true;
  } else {
    fragment_.insert(fragment_.end(), data.begin(), data.end());
  }
  if ((header & 0x40) && in_fragment_) {
    // The buffer is emptied by the exchange, ready for the next fragmented unit.
    Bytes unit = std::exchange(fragment_, {});
    in_fragment_ = false;
    assembler_.push_nal(unit);
  }
  return true;
}

void VideoPipeline::output(std::optional<std::uint32_t> ack, std::optional<Bytes> bytes, bool key) {
  std::shared_ptr<const Bytes> shared;
  // Without bytes the pointer stays null, and the frame still reports its ack and key flag.
  if (bytes) shared = std::make_shared<const Bytes>(std::move(*bytes));
  out_.push_back(CompletedFrame{ack, std::move(shared), key});
}

void VideoPipeline::emit_assembled(Completion completion, std::optional<std::uint32_t> ack) {
  if (auto* finished = std::get_if<FinishedFrame>(&completion)) {
    if (finished->key) {
      key_emitted_ = true;
      // A complete key supersedes the waiting one, whose trailing frames are dropped with it.
      pending_key_.reset();
      output(ack, std::move(finished->bytes), true);
    } else if (pending_key_) {
      std::shared_ptr<const Bytes> shared;
      if (finished->bytes) shared = std::make_shared<const Bytes>(std::move(*finished->bytes));
      // Held back so that the frame does not go out before the key it follows.
      pending_key_->trailing.emplace_back(CompletedFrame{ack, std::move(shared), false});
    } else {
      output(ack, std::move(finished->bytes), false);
    }
  } else if (auto* first = std::get_if<StartupKey>(&completion)) {
    if (pending_key_) expire_pending_startup_key();
    pending_key_ = PendingStartupKey{
        std::move(first->unit), std::move(first->sets), ack, now_, 0, first->timestamp, first->keep, {}};
  } else if (auto* waiting = std::get_if<WaitingKey>(&completion)) {
    if (pending_key_)
      pending_key_->trailing.emplace_back(WaitingTrailing{std::move(*waiting), ack});
    else
      keyframe_wanted_ = true;
  }
}

// Updates only the held sets and their stamps; the unit being built is not touched.
void VideoPipeline::harvest_param_sets_at(ByteView payload, std::uint32_t timestamp) {
  if (payload.empty()) return;
  auto record = [&](ByteView unit) {
    if (const auto slot = record_param_into(assembler_.params, unit)) assembler_.params_timestamp[*slot] = timestamp;
  };
  if (nal_type(payload[0]) == kAggregation) {
    for (ByteView unit : ap_nals(payload)) record(unit);
  } else {
    record(payload);
  }
}

void VideoPipeline::expire_pending_startup_key() {
  // Moved out before the reset, which would destroy the trailing entries. The key and any waiting
  // keys are dropped, while ordinary trailing frames go out in order.
  PendingStartupKey pending = std::move(*pending_key_);
  pending_key_.reset();
  keyframe_wanted_ = true;
  key_emitted_ = true;
  for (Trailing& entry : pending.trailing)
    if (auto* frame = std::get_if<CompletedFrame>(&entry)) out_.push_back(std::move(*frame));
}

namespace {

bool usable_key(const std::optional<Bytes>& bytes) {
  return bytes && hevc_has_parameter_sets(*bytes) && hevc_codec(*bytes);
}

}  // namespace

void VideoPipeline::try_complete_pending_startup_key(bool keep) {
  PendingStartupKey pending = std::move(*pending_key_);
  pending_key_.reset();
  // Fills only empty slots, so sets the assembler already holds are kept.
  if (!params_complete_and_valid(assembler_.params))
    for (int slot = 0; slot < 3; ++slot)
      if (!assembler_.params[slot]) {
        assembler_.params[slot] = pending.sets[slot];
        assembler_.params_timestamp[slot] = pending.timestamp;
      }
  std::optional<Bytes> key = prepend_params(pending.sets, pending.unit);
  key_emitted_ = true;
  if (!usable_key(key)) {
    keyframe_wanted_ = true;
    return;
  }
  output(pending.ack, (keep || pending.keep) ? std::move(key) : std::nullopt, true);
  // After a waiting key that cannot be completed, the ordinary frames behind it are dropped until
  // a later waiting key succeeds.
  bool failed = false;
  for (Trailing& entry : pending.trailing) {
    if (auto* frame = std::get_if<CompletedFrame>(&entry)) {
      if (!failed) out_.push_back(std::move(*frame));
      continue;
    }
    auto& waiting = std::get<WaitingTrailing>(entry);
    std::optional<Bytes> later;
    // A key that brought some sets of its own is not combined with the pending ones, so it counts
    // as failed.
    if (!waiting.key.held_params) later = prepend_params(pending.sets, waiting.key.unit);
    if (usable_key(later)) {
      output(waiting.ack, (keep || waiting.key.keep) ? std::move(later) : std::nullopt, true);
      failed = false;
    } else {
      failed = true;
      keyframe_wanted_ = true;
    }
  }
}

}  // namespace valtric_video
