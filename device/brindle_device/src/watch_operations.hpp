// What the live screen watch family runs: opening a watch inside the call frame, and the watch it
// gives, which reads on the caller's own thread without the device lock.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "brindle_device.h"
#include "call_frame.hpp"

namespace brindle_device {

class WatchReader {
 public:
  virtual ~WatchReader() = default;
  // On the caller's thread: 1 one frame handed to `frame`, 0 none this time, -1 failure.
  virtual std::int32_t read(const std::shared_ptr<Held>& device, void* ctx, ValFrame frame) = 0;
  // On the caller's thread: ends the watch and hands the stream back to the device.
  virtual void close(Held& device) = 0;
};

struct WatchOperations {
  // A watch on the device's display stream; OperationFailure "the screen is watched already", "no stream"
  // or another text when there is none.
  std::function<asio::awaitable<std::unique_ptr<WatchReader>>(Operation&)> open;
};

WatchOperations& watch_operations();

}  // namespace brindle_device

// One live screen watch; its reference keeps the device's state alive until closed.
struct ValWatch {
  std::shared_ptr<brindle_device::Held> held;
  std::unique_ptr<brindle_device::WatchReader> reader;
};
