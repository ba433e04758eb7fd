// The device's display stream (screen video and audio over UDP inside the tunnel): starting,
// checking, stopping and sharing it, asking the phone for key frames, and the key-frame look and
// the screenshot built on it. Every operation runs on the device's runtime with the Link locked.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <string_view>

#include "core/bytes.hpp"
#include "frame/call_frame.hpp"
#include "frame/link.hpp"
#include "services/display_stream/media_blob.hpp"

namespace brindle_device::screen {

// The stream's waits and time limits; tests shorten some.
struct StreamLimits {
  std::chrono::milliseconds cool_down{300};
  std::chrono::milliseconds service{5'000};
  std::chrono::milliseconds start{5'000};
  std::chrono::milliseconds alive_pause{300};
  std::chrono::milliseconds feedback_wait{1'500};
  std::chrono::milliseconds keyframe_spacing{1'050};
  std::chrono::milliseconds look_try{700};
  std::chrono::milliseconds first_keyframe{6'000};
  std::chrono::milliseconds look{45'000};
  std::chrono::milliseconds for_input{45'000};
  std::chrono::milliseconds screenshot_service{20'000};
  std::chrono::milliseconds screenshot{60'000};
};
StreamLimits& stream_limits();

// The phone's media ports on the tunnel.
inline constexpr std::uint16_t kPhoneAudioPort = 50000;
inline constexpr std::uint16_t kPhoneVideoPort = 50001;
inline constexpr std::uint16_t kPhoneFeedbackGuess = 50002;

inline constexpr std::string_view kWatchedLook = "the screen is being watched (brindlectl view): no look meanwhile";

pelorus::services::display_stream::CallInfoBlob call_info();

asio::awaitable<frame::Stream> start_stream(frame::Link& link);
// Without waiting: empties both sockets; whether video arrived since the last drain.
bool drain(frame::Stream& stream);
// Whether video arrives now: a drain, and after a pause one more.
asio::awaitable<bool> alive(frame::Stream& stream);
// Makes sure a live stream runs (45 s limit, "timed out"); OperationFailure with the start's text.
asio::awaitable<void> stream_for_input(frame::Link& link);
// Whether a failure of stream_for_input is the phone refusing the stream (inputs go on then).
bool refused_stream(std::string_view failure);
// One key-frame request to the phone (counted in the Link).
asio::awaitable<void> request_keyframe(frame::Link& link, frame::Stream& stream);
// The next key frame the stream carries: Annex B, parameter sets in front.
asio::awaitable<pelorus::Bytes> next_keyframe(frame::Stream& stream);

// The operations of br_device_keyframe and br_device_screenshot.
asio::awaitable<pelorus::Bytes> keyframe(frame::Operation& op);
asio::awaitable<pelorus::Bytes> screenshot(frame::Operation& op);

}  // namespace brindle_device::screen
