/*
 * Wraps a streaming request in its envelope and sorts each reply into one of three outcomes: an
 * exception, the end of the stream, or a batch of elements. The checks in parse_stream_response
 * run in a fixed order, errors first, then the finish mark, then the pushed elements.
 */
#include "services/core_device/streaming.hpp"

#include "services/core_device/core_device_error.hpp"

namespace pelorus::services::core_device {
namespace {

constexpr const char* kStatusKey = "CoreDevice.XPCMessageKey.sideChannelStatus";

}  // namespace

xpc::XPCDictionary build_streaming_input(xpc::XPCObject actual_input, const Uuid& side_channel) {
  xpc::XPCDictionary proxy{{"sideChannel", xpc::XPCObject(side_channel)}};
  return {{"actualInput", std::move(actual_input)}, {"streamProxy", std::move(proxy)}};
}

std::optional<plist::Array> parse_stream_response(plist::Value reply) {
  plist::Dictionary* root = reply.as_dictionary();
  if (!root) raise(CoreDeviceError::malformed_field("(root)"));
  plist::Value* status_value = root->get(kStatusKey);
  if (!status_value) {
    // A top-level error is looked for only when the status is absent, and it takes precedence over
    // reporting the missing field.
    if (const plist::Value* error = root->get("CoreDevice.error")) raise(CoreDeviceError::device_error(*error));
    raise(CoreDeviceError::missing_field("sideChannelStatus"));
  }
  const plist::Dictionary* status = status_value->as_dictionary();
  if (!status) raise(CoreDeviceError::malformed_field("sideChannelStatus"));
  if (const plist::Value* error = status->get("receivedError")) raise(CoreDeviceError::device_error(*error));
  // The key's presence alone ends the stream; its value is not read.
  if (status->contains("finishStreaming")) return std::nullopt;
  const plist::Dictionary* pushing = status->get_dictionary("pushing");
  if (!pushing) raise(CoreDeviceError::missing_field("pushing"));
  const plist::Array* elements = pushing->get_array("elements");
  if (!elements) raise(CoreDeviceError::malformed_field("elements"));
  // This copies the array, since elements points into reply, which is destroyed on return.
  return *elements;
}

}  // namespace pelorus::services::core_device
