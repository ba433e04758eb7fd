// Opening a device: a connection (over the network or over USB) run on the new device's runtime
// under a time limit, then the device state, its reaper and its place in the open list.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

#include "brindle_device.h"
#include "frame/caller.hpp"
#include "frame/link.hpp"
#include "frame/runtime.hpp"

namespace brindle_device::frame {

// What a connection works with while it opens a device.
struct Opening {
  Runtime& runtime;
  // The thread carrying the open call, for the caller's callbacks.
  Caller& caller;
};

using Connect = std::function<asio::awaitable<Link>(Opening&)>;

// Time limits of the device's lifetime; tests shorten them.
struct Limits {
  std::chrono::milliseconds open{20'000};
  // Reaching the phone's RemotePairing port.
  std::chrono::milliseconds dial{3'000};
  std::chrono::milliseconds alive{5'000};
  // The reaper's round, and how long a stream may stay unused.
  std::chrono::milliseconds reaper_round{1'000};
  std::chrono::milliseconds idle_stream{5'000};
  std::chrono::milliseconds stop_streams{1'500};
  std::chrono::milliseconds let_go{1'000};
};
Limits& limits();

// Runs `connect` on the device's runtime under the open limit ("timed out" when that passes first).
asio::awaitable<Link> held_by(Connect connect, Opening& opening);

// The whole opening: a runtime, the connection on a fresh thread, the device state, its reaper, the
// open list; the new handle, or null with the failure text through `err`.
BRDevice* open_device(Connect connect, char** err);

}  // namespace brindle_device::frame
