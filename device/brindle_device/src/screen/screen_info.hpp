// What the library knows of the phone's screen: which display is shown and its size in pixels
// (from the device-information service), and which way the interface is turned (from SpringBoard).
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "frame/call_frame.hpp"
#include "frame/link.hpp"
#include "plist/value.hpp"

namespace brindle_device::screen {

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using ShownPair = std::pair<std::optional<std::string>, std::optional<std::int64_t>>;

// The output of the device-information service's display feature; OperationFailure "device info service: …"
// or "displays: …".
asio::awaitable<pelorus::plist::Value> display_info(frame::Link& link);
// The shown display of an answer: not external; the active one, else the primary one, else the first.
const pelorus::plist::Dictionary* shown_display(const pelorus::plist::Value& info);
std::optional<ScreenSize> screen_size(const pelorus::plist::Value& info);
std::optional<std::string> unique_id(const pelorus::plist::Value& info);
ShownPair kept_shown(const ShownPair& previous, const pelorus::plist::Value* info);
// Refreshes the shown-display record; a failure or 2 s without an answer change nothing.
asio::awaitable<void> ask_shown(frame::Link& link);

// The operation of br_device_screen: neither reads nor writes the shown-display record.
asio::awaitable<ScreenSize> screen_size_now(frame::Operation& op);
// The operation of br_device_way: 0 for any failure.
asio::awaitable<std::uint8_t> interface_way(frame::Operation& op);

}  // namespace brindle_device::screen
