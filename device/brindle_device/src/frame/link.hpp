// The connection state of one open device, read and changed only under the device lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/stream.hpp"
#include "rsd/rsd_handshake.hpp"
#include "services/hid/hid_clients.hpp"
#include "services/hid/touchscreen_report.hpp"
#include "tunnel/software_tunnel.hpp"

namespace brindle_device::frame {

using Clock = std::chrono::steady_clock;

// A button or keyboard key pressed and not yet released.
struct HeldButton {
  bool keyboard = false;  // a key of the keyboard usage page, released as a keyboard event
  std::uint64_t usage_page = 0;
  std::uint64_t usage = 0;
};

struct Link {
  // The display the latest display information named as the one shown (display 1 when none).
  std::optional<std::int64_t> shown_display;
  std::optional<std::string> shown_display_name;
  // The touchscreen's input service; cleared when a display stream starts.
  std::optional<std::uint64_t> touchscreen_service;

  // What the device offers over the tunnel, and the tunnel every service connection goes through.
  pelorus::rsd::RsdHandshake services;
  std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnel;

  // Whole milliseconds from the start of the connection to the end of pair-verify (0 over USB), to
  // the network stack running on the tunnel, and to the end of the RSD handshake.
  std::uint64_t verified_ms = 0;
  std::uint64_t tunnel_ms = 0;
  std::uint64_t rsd_ms = 0;

  Clock::time_point last_used = Clock::now();
  // A new stream starts no sooner than 300 ms after the last stop.
  std::optional<Clock::time_point> last_stream_stop;

  // Input connections kept between inputs, and what they hold down.
  std::optional<pelorus::services::hid::UniversalHidServiceClient> input_service;
  std::optional<pelorus::services::hid::IndigoHidClient> button_service;
  std::vector<pelorus::services::hid::TouchscreenContact> held_contacts;
  std::optional<HeldButton> held_button;

  std::optional<Stream> stream;
  // The screen size found when the current stream started.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> screen_size;

  // The caller's stop byte, or null.
  const std::uint8_t* stop_byte = nullptr;

  std::uint32_t starts = 0;
  std::uint32_t keyframes_asked = 0;
  std::uint32_t keyframes_answered = 0;
  // Input service connections replaced after a failure.
  std::uint32_t reconnections = 0;

  // Inputs don't open a display stream first.
  bool bare_inputs = false;
  // A live screen watch owns the stream; the reaper leaves it alone.
  bool watched = false;
};

}  // namespace brindle_device::frame
