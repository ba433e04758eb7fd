// Touch steps delivered as multitouch reports to the touchscreen's HID service, and the two
// choices they make on the way: which service is the touchscreen, and what a raised stop does.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/call_frame.hpp"
#include "input/input_steps.hpp"
#include "services/hid/hid_clients.hpp"

namespace brindle_device::input {

// What a contacts step does when it comes to be sent.
struct AtStop {
  enum class Kind { GoOn, StopNow, LiftFirst };
  Kind kind = Kind::GoOn;
  Contacts lift;  // LiftFirst: the held fingers, lifted
};
AtStop at_stop(bool raised, const Contacts& held, const Contacts& step);

// The first digitizer touch screen whose product name ends with "touchscreen(<display id>)";
// 257 when none does.
std::uint64_t touchscreen_of(const std::vector<pelorus::services::hid::HidSurface>& services,
                             const std::string& display_id);

// The touchscreen's service id, or none when the lookup could not settle on one.
asio::awaitable<std::optional<std::uint64_t>> find_touchscreen(frame::Operation& op);

asio::awaitable<void> touch(frame::Operation& op, const std::vector<Touch>& steps);

}  // namespace brindle_device::input
