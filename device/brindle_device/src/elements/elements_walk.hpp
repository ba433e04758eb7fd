// The focus walk over the phone's accessibility audit service: moves the inspector's focus from
// element to element over DTX and reads each element the service reports as newly focused, until
// enough were read, the deadline passes, the focus comes round again or the service falls silent.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/call_frame.hpp"
#include "provider/provider.hpp"

namespace brindle_device::elements {

struct Elements {
  // Each element's JSON text.
  std::vector<std::string> elements;
  bool complete = false;
  // The word for why the walk ended.
  std::string ended;
};

inline constexpr const char* kAccessibilityService = "com.apple.accessibility.axAuditDaemon.remoteserver.shim.remote";

// The walk's times; tests shorten them.
struct WalkTimes {
  std::chrono::milliseconds connect{20'000};
  // From the start of the call.
  std::chrono::milliseconds deadline{30'000};
  // How long the focus may take to change after a move.
  std::chrono::milliseconds settle{1'500};
};
WalkTimes& walk_times();

// The walk, with the device lock held; its service connection is gone when it ends.
asio::awaitable<Elements> elements(frame::Operation& op, pelorus::provider::RsdProvider& ports,
                                   frame::Clock::time_point start, std::uint32_t limit);
// The walk of br_device_elements: at most `limit` elements, until a deadline counted from the
// call's `start`, over the device's service ports.
asio::awaitable<Elements> walk(frame::Operation& op, frame::Clock::time_point start, std::uint32_t limit);

}  // namespace brindle_device::elements
