// A pause on the calling coroutine's executor.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>

namespace brindle_device::frame {

// Waits `length`; a length of zero or less returns at once.
asio::awaitable<void> pause(std::chrono::steady_clock::duration length);

}  // namespace brindle_device::frame
