#include "services/core_device/core_device_service_client.hpp"

#include "core/log.hpp"
#include "services/core_device/core_device_error.hpp"

namespace pelorus::services::core_device {

using xpc::XPCArray;
using xpc::XPCDictionary;
using xpc::XPCObject;

namespace {

std::optional<std::uint64_t> parse_component(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = std::uint64_t(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

XPCDictionary dictionary_input(const plist::Value& input) {
  auto dict = XPCObject::from_plist(input).to_dictionary();
  if (!dict) raise(CoreDeviceError::invalid_argument("feature input must be a dictionary"));
  return std::move(*dict);
}

}  // namespace

XPCDictionary create_xpc_version_from_string(std::string_view text) {
  XPCArray components;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    if (const auto n = parse_component(text.substr(start, dot - start))) components.emplace_back(*n);
    start = dot + 1;
  }
  const auto count = static_cast<std::int64_t>(components.size());
  return XPCDictionary{{"originalComponentsCount", XPCObject(count)},
                       {"components", XPCObject(std::move(components))},
                       {"stringValue", XPCObject(std::string(text))}};
}

XPCDictionary invocation_request(const std::optional<std::string>& feature, std::optional<XPCDictionary> input,
                                 const std::optional<std::string>& action, const Uuid& device_id,
                                 const Uuid& invocation_id) {
  XPCDictionary request;
  request.insert("CoreDevice.CoreDeviceDDIProtocolVersion", XPCObject(std::int64_t{action ? 2 : 0}));
  request.insert("CoreDevice.action", XPCObject(XPCDictionary{}));
  request.insert("CoreDevice.coreDeviceVersion", XPCObject(create_xpc_version_from_string(kCoreDeviceVersion)));
  request.insert("CoreDevice.deviceIdentifier", XPCObject(device_id.to_string()));
  if (feature) request.insert("CoreDevice.featureIdentifier", XPCObject(*feature));
  request.insert("CoreDevice.input", XPCObject(input ? std::move(*input) : XPCDictionary{}));
  request.insert("CoreDevice.invocationIdentifier", XPCObject(invocation_id.to_string()));
  if (action) request.insert("CoreDevice.actionIdentifier", XPCObject(*action));
  return request;
}

plist::Value interpret_reply(plist::Value reply) {
  plist::Dictionary* dict = reply.as_dictionary();
  if (dict == nullptr) {
    log().warn("XPC response was not a dictionary");
    raise(CoreDeviceError::malformed_field("(root)"));
  }
  if (plist::Value* output = dict->get("CoreDevice.output")) {
    plist::Value value = std::move(*output);
    dict->erase("CoreDevice.output");
    return value;
  }
  // The failure goes to the caller; the whole answer is only for whoever debugs.
  log().debug("XPC response did not have an output: {}", plist::render_for_log(*dict));
  if (const plist::Value* error = dict->get("CoreDevice.error")) raise(CoreDeviceError::device_error(*error));
  raise(CoreDeviceError::missing_field("CoreDevice.output"));
}

asio::awaitable<CoreDeviceServiceClient> CoreDeviceServiceClient::create(ReadWritePtr stream,
                                                                         crypto::RandomSource& random) {
  auto client = co_await xpc::RemoteXpcClient::create(std::move(stream));
  co_await client.do_handshake();
  co_return CoreDeviceServiceClient(std::move(client), random);
}

asio::awaitable<plist::Value> CoreDeviceServiceClient::invoke(std::string feature, std::optional<XPCDictionary> input) {
  co_return co_await invoke_inner(std::move(feature), std::move(input), std::nullopt);
}

asio::awaitable<plist::Value> CoreDeviceServiceClient::invoke_with_plist(std::string feature,
                                                                         const plist::Value& input) {
  XPCDictionary dict = dictionary_input(input);
  co_return co_await invoke(std::move(feature), std::move(dict));
}

asio::awaitable<plist::Value> CoreDeviceServiceClient::invoke_with_plist_action(std::string feature, std::string action,
                                                                                const plist::Value& input) {
  XPCDictionary dict = dictionary_input(input);
  co_return co_await invoke_inner(std::move(feature), std::move(dict), std::move(action));
}

asio::awaitable<plist::Value> CoreDeviceServiceClient::invoke_inner(std::optional<std::string> feature,
                                                                    std::optional<XPCDictionary> input,
                                                                    std::optional<std::string> action) {
  const Uuid device_id = crypto::random_uuid(*random_);
  const Uuid invocation_id = crypto::random_uuid(*random_);
  XPCDictionary request = invocation_request(feature, std::move(input), action, device_id, invocation_id);
  XPCObject object(std::move(request));
  co_await client_.send_object(std::move(object), true);
  plist::Value reply = co_await client_.recv();
  co_return interpret_reply(std::move(reply));
}

}  // namespace pelorus::services::core_device
