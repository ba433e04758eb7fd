// Streaming invocations that push their elements over a side channel: the input envelope and the
// reading of each pushed reply.
#pragma once

#include <optional>

#include "core/uuid.hpp"
#include "plist/value.hpp"
#include "xpc/format.hpp"

namespace pelorus::services::core_device {

// {"actualInput": input, "streamProxy": {"sideChannel": side_channel}}.
xpc::XPCDictionary build_streaming_input(xpc::XPCObject actual_input, const Uuid& side_channel);

// The next batch of pushed elements, or nothing when the stream has finished. CoreDevice errors:
// the device's error, or the missing or malformed field of the status.
std::optional<plist::Array> parse_stream_response(plist::Value reply);

}  // namespace pelorus::services::core_device
