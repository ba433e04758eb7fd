// What keeps an open device tidy: the reaper of unused display streams, and stopping a stream.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "frame/call_frame.hpp"
#include "frame/held.hpp"

namespace brindle_device::frame {

// Starts the device's reaper thread; a device whose reaper can't start simply has none.
void watch_idle_stream(const std::shared_ptr<Held>& held);
// One round of the reaper at `now`: stops a display stream that no watch owns and that was last
// used at least the idle limit ago.
void reap_round(Held& held, Clock::time_point now);

// Takes the display stream out of the Link, if there is one, and stops it, ignoring how that went.
asio::awaitable<void> stop_stream(Operation& op);
// How stop_stream stops the stream it took out: stop() by default; a test may put its own in place.
using StreamStop = std::function<asio::awaitable<void>(Operation&, Stream)>;
StreamStop& stream_stop();
// Before an operation that needs no stream: stops the display stream unless a watch owns it, and
// notes the stop.
asio::awaitable<void> stream_ended(Operation& op);

}  // namespace brindle_device::frame
