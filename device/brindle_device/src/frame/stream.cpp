/*
 * Stops a stream's media with a bounded wait, so a silent or failing display service can't hold up
 * the caller.
 */
#include "frame/stream.hpp"

#include "frame/time_limit.hpp"

namespace brindle_device::frame {
namespace {

constexpr std::chrono::seconds kStopLimit{3};

}  // namespace

asio::awaitable<void> stop(Stream& stream) {
  if (!stream.display) co_return;
  // Running out of time isn't an exception: within() then returns false, which is dropped. Only a
  // failure of the request itself reaches the catch.
  try {
    co_await within(kStopLimit, stream.display->stop_media_stream());
  } catch (...) {
  }
}

}  // namespace brindle_device::frame
