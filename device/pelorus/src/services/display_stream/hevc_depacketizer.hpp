// Turns RTP HEVC payloads (RFC 7798) into an Annex B byte stream with access-unit delimiters, the
// stored parameter sets in front of key pictures that lack them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "core/bytes.hpp"

namespace pelorus::services::display_stream {

class HevcDepacketizer {
 public:
  // Packets still waiting for a missing one beyond this make the depacketizer give up on it.
  static constexpr std::size_t kMaxPending = 128;
  // A fragmented NAL unit that would grow past this many bytes is discarded.
  static constexpr std::size_t kMaxFragment = 16 * 1024 * 1024;

  // Offers one video packet; late and repeated packets are dropped, early ones wait for the gap.
  void push(std::uint16_t sequence_number, std::uint32_t timestamp, ByteView payload);
  bool has_parameter_sets() const { return vps_ && sps_ && pps_; }
  // The Annex B stream produced since the last call.
  Bytes take_output();

  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    std::uint32_t timestamp;
    Bytes payload;
  };

  void drain();
  void depacketize(ByteView payload);
  void emit(ByteView unit);
  void reset_fragment();

  Bytes fragment_;
  bool in_fragment_ = false;
  Bytes output_;
  std::optional<Bytes> vps_, sps_, pps_;
  std::optional<std::uint32_t> last_timestamp_;
  std::map<std::uint16_t, Pending> pending_;
  std::optional<std::uint16_t> expected_;
  bool parameter_sets_written_ = false;
};

}  // namespace pelorus::services::display_stream
