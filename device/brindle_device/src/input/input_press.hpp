// Key and button steps delivered as Indigo HID events, never leaving a key down at a stop.
#pragma once

#include <asio/awaitable.hpp>

#include <vector>

#include "frame/call_frame.hpp"
#include "input/input_steps.hpp"

namespace brindle_device::input {

asio::awaitable<void> press(frame::Operation& op, const std::vector<Step>& steps);

}  // namespace brindle_device::input
