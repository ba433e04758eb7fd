/*
 * Packets pass through stages: push files them by sequence number, drain takes them out in order
 * and marks timestamp changes, and depacketize splits or joins payloads into NAL units that emit
 * writes to output_. A partial fragment and the parameter-set flag carry over between packets, so
 * depacketize relies on drain's ordering.
 */
#include "services/display_stream/hevc_depacketizer.hpp"

namespace pelorus::services::display_stream {
namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr std::uint8_t kAccessUnitDelimiter[] = {0, 0, 0, 1, 0x46, 0x01, 0x50};

constexpr int kAggregationPacket = 48;
constexpr int kFragmentationUnit = 49;
constexpr int kVps = 32, kSps = 33, kPps = 34;

// Drops the top bit and the lowest one: 0x26 gives 19 and 0x62 gives 49.
int nal_type(std::uint8_t first) { return (first >> 1) & 0x3F; }

}  // namespace

void HevcDepacketizer::push(std::uint16_t s, std::uint32_t t, ByteView payload) {
  if (expected_) {
    // Reading the 16-bit difference as signed copes with wrap-around: with 0 expected, 65534 gives
    // 2 and is dropped, while 1 gives -1 and waits.
    auto behind = static_cast<std::int16_t>(static_cast<std::uint16_t>(*expected_ - s));
    if (s != *expected_ && behind >= 1) return;  // late or repeated
  } else {
    expected_ = s;
  }
  pending_.insert_or_assign(s, Pending{t, Bytes(payload.begin(), payload.end())});
  drain();
  if (pending_.size() > kMaxPending) {
    // A fragment begun before the gap may lack a piece, so it must not be joined to what follows.
    reset_fragment();
    expected_ = pending_.begin()->first;
    drain();
  }
}

Bytes HevcDepacketizer::take_output() {
  Bytes out;
  out.swap(output_);
  return out;
}

void HevcDepacketizer::reset_fragment() {
  fragment_.clear();
  in_fragment_ = false;
}

void HevcDepacketizer::drain() {
  while (expected_) {
    auto it = pending_.find(*expected_);
    if (it == pending_.end()) return;
    Pending packet = std::move(it->second);
    pending_.erase(it);
    // This runs before depacketize, so even a packet that yields no unit brings a delimiter; the
    // very first packet brings none.
    if (last_timestamp_ && *last_timestamp_ != packet.timestamp)
      output_.insert(output_.end(), std::begin(kAccessUnitDelimiter), std::end(kAccessUnitDelimiter));
    last_timestamp_ = packet.timestamp;
    depacketize(packet.payload);
    expected_ = static_cast<std::uint16_t>(*expected_ + 1);
  }
}

void HevcDepacketizer::depacketize(ByteView p) {
  if (p.size() < 2) return;
  switch (nal_type(p[0])) {
    case kAggregationPacket: {
      reset_fragment();
      std::size_t at = 2;
      while (p.size() - at >= 2) {
        std::size_t n = load_be16(&p[at]);
        at += 2;
        if (n > p.size() - at) break;
        emit(p.subspan(at, n));
        at += n;
      }
      return;
    }
    case kFragmentationUnit: {
      if (p.size() == 2) return;
      bool start = p[2] & 0x80, end = p[2] & 0x40;
      int type = p[2] & 0x3F;
      if (start) {
        // Rebuilds the unit's own header: payload byte 0x62 with type 1 gives 0x02.
        fragment_.assign({static_cast<std::uint8_t>((p[0] & 0x81) | (type << 1)), p[1]});
        in_fragment_ = true;
      } else if (!in_fragment_) {
        return;
      }
      // The buffer never exceeds the limit, so the subtraction cannot wrap. After a reset, further
      // pieces are ignored until the next start.
      if (p.size() - 3 > kMaxFragment - fragment_.size()) {
        reset_fragment();
        return;
      }
      append(fragment_, p.subspan(3));
      if (end && in_fragment_) {
        Bytes unit;
        unit.swap(fragment_);
        in_fragment_ = false;
        emit(unit);
      }
      return;
    }
    default:
      reset_fragment();
      emit(p);
  }
}

void HevcDepacketizer::emit(ByteView u) {
  if (u.size() < 2) return;
  int type = nal_type(u[0]);
  if (type == kVps || type == kSps || type == kPps) {
    (type == kVps ? vps_ : type == kSps ? sps_ : pps_) = Bytes(u.begin(), u.end());
    parameter_sets_written_ = true;
  } else if ((u[0] & 0x70) == 0x20) {  // IRAP picture, types 16..23
    if (!parameter_sets_written_) {
      for (const auto* set : {&vps_, &sps_, &pps_}) {
        if (!*set) continue;
        output_.insert(output_.end(), std::begin(kStartCode), std::end(kStartCode));
        append(output_, **set);
      }
      // Set even when nothing was stored, so a following key picture gets no sets either until
      // another slice clears the flag.
      parameter_sets_written_ = true;
    }
  } else if (type < 32) {
    parameter_sets_written_ = false;
  }
  output_.insert(output_.end(), std::begin(kStartCode), std::end(kStartCode));
  append(output_, u);
}

}  // namespace pelorus::services::display_stream
