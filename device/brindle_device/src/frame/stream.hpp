// The device's one display stream, kept in its Link while open: the display service it was started
// on, its two UDP sockets on the tunnel (shared with a live watch), and what it has learnt of the
// phone's media; and stopping it.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "services/display_stream/display_service.hpp"
#include "tunnel/software_tunnel.hpp"

namespace brindle_device::frame {

struct Stream {
  std::shared_ptr<pelorus::services::display_stream::DisplayServiceClient> display;
  // The synchronisation source of the phone's video, from the first RTP packet.
  std::optional<std::uint32_t> phone_ssrc;
  // When the stream started, then when its last key frame was returned.
  std::chrono::steady_clock::time_point keyframe_at;
  std::shared_ptr<pelorus::tunnel::TunnelUdpSocket> video;
  std::shared_ptr<pelorus::tunnel::TunnelUdpSocket> audio;
  std::int64_t display_id = 1;
  // Where the phone takes RTCP feedback, once known.
  std::optional<std::uint16_t> feedback_port;
  std::uint32_t own_ssrc = 0;
  std::uint8_t fir_sequence = 0;
  // Video read by the key-frame reads since the last drain, which counts it as video arrived.
  bool video_read = false;
};

// Asks the display service to stop every media stream, within 3 s; how that went is ignored.
asio::awaitable<void> stop(Stream& stream);

}  // namespace brindle_device::frame
