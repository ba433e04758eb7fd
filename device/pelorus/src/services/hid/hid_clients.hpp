// The human-interface event services: hardware buttons and keys (Indigo), raw HID reports to the
// touchscreen (universal HID), and text on a pasteboard.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_write.hpp"
#include "plist/value.hpp"
#include "xpc/format.hpp"
#include "xpc/remote_xpc_client.hpp"

namespace pelorus::services::hid {

inline constexpr std::uint64_t kPressed = 1;
inline constexpr std::uint64_t kReleased = 2;

struct HidSurface {
  std::uint64_t service_id = 0;
  std::optional<std::string> product;
  std::optional<std::uint64_t> primary_usage;
  std::optional<std::uint64_t> primary_usage_page;

  // One service dictionary as a structure: Plist ("invalid type: ..., expected struct HidSurface",
  // "missing field `_ServiceID`") when it is not one.
  static HidSurface from_value(const plist::Value& value);
};

xpc::XPCDictionary indigo_event(std::string message_type, std::string feature_identifier, xpc::XPCDictionary payload);
xpc::XPCDictionary universal_hid_request(xpc::XPCObject payload);
xpc::XPCDictionary build_send_report_request(std::uint64_t service_identifier, ByteView report);
xpc::XPCDictionary build_connected_services_request();
// Every failure is the CoreDevice error naming "connectedServices".
std::vector<HidSurface> parse_hid_surfaces(const plist::Value& reply);
xpc::XPCDictionary pasteboard_set_request(std::string pasteboard_name, std::string_view text);

// A RemoteXPC client on a service stream, after its opening sequence.
asio::awaitable<xpc::RemoteXpcClient> open_remote_xpc(ReadWritePtr stream);

class IndigoHidClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.coredevice.hid.indigo";
  static asio::awaitable<IndigoHidClient> from_stream(ReadWritePtr stream);
  explicit IndigoHidClient(xpc::RemoteXpcClient client) : client_(std::move(client)) {}

  // Written, never answered.
  asio::awaitable<void> send_event(std::string message_type, std::string feature_identifier,
                                   xpc::XPCDictionary payload);
  asio::awaitable<void> send_button(std::uint64_t usage_page, std::uint64_t usage, bool released);
  asio::awaitable<void> send_keyboard(std::uint64_t usage, bool released);
  // The connection's byte stream, to see whether it can still carry an event.
  const ReadWrite& stream() { return client_.http2().socket(); }

 private:
  xpc::RemoteXpcClient client_;
};

class UniversalHidServiceClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.coredevice.hid.universalhidservice";
  static asio::awaitable<UniversalHidServiceClient> from_stream(ReadWritePtr stream);
  explicit UniversalHidServiceClient(xpc::RemoteXpcClient client) : client_(std::move(client)) {}

  asio::awaitable<void> send_report(std::uint64_t service_identifier, ByteView report);
  asio::awaitable<std::vector<HidSurface>> list_connected_services();
  // The connection's byte stream, to see whether it can still carry an event.
  const ReadWrite& stream() { return client_.http2().socket(); }

 private:
  xpc::RemoteXpcClient client_;
};

class PasteboardServiceClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.coredevice.pasteboardservice";
  static asio::awaitable<PasteboardServiceClient> from_stream(ReadWritePtr stream);
  explicit PasteboardServiceClient(xpc::RemoteXpcClient client) : client_(std::move(client)) {}

  asio::awaitable<void> set_text(std::string pasteboard_name, std::string text);

 private:
  xpc::RemoteXpcClient client_;
};

}  // namespace pelorus::services::hid
