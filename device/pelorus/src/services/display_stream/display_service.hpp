// The CoreDevice display service: starting and stopping the phone's live media streams, and the
// device-information service's display information.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "core/uuid.hpp"
#include "plist/value.hpp"
#include "services/core_device/core_device_service_client.hpp"
#include "xpc/format.hpp"

namespace pelorus::services::display_stream {

enum class MediaStreamType { Audio, Video };

inline constexpr std::uint64_t kMediaStreamTimeout = 3600;

// {"int": n}
xpc::XPCDictionary codable_int(std::int64_t n);

// The start parameters, keys in their wire order; the video options name the display when one is given.
xpc::XPCDictionary build_start_parameters(MediaStreamType type, std::string_view receiver_ip,
                                          std::uint16_t receiver_port, std::string_view sender_ip,
                                          std::uint16_t sender_port, ByteView offer, std::uint64_t client_features,
                                          const Uuid& session, std::optional<std::uint64_t> display_identifier);
xpc::XPCDictionary build_start_audio_parameters(std::string_view receiver_ip, std::uint16_t receiver_port,
                                                std::string_view sender_ip, std::uint16_t sender_port, ByteView offer,
                                                std::uint64_t client_features, const Uuid& session);
xpc::XPCDictionary build_start_video_parameters(std::string_view receiver_ip, std::uint16_t receiver_port,
                                                std::string_view sender_ip, std::uint16_t sender_port, ByteView offer,
                                                std::uint64_t client_features, const Uuid& session,
                                                std::uint64_t display_identifier);

class DisplayServiceClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.coredevice.displayservice";

  static asio::awaitable<DisplayServiceClient> from_stream(ReadWritePtr stream);
  explicit DisplayServiceClient(services::core_device::CoreDeviceServiceClient client) : client_(std::move(client)) {}

  // The phone's output, whole.
  asio::awaitable<plist::Value> start_media_stream(xpc::XPCDictionary parameters);
  // Stops every stream of this client's device.
  asio::awaitable<plist::Value> stop_media_stream();

 private:
  services::core_device::CoreDeviceServiceClient client_;
};

class DeviceInfoServiceClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.coredevice.deviceinfo";

  static asio::awaitable<DeviceInfoServiceClient> from_stream(ReadWritePtr stream);
  explicit DeviceInfoServiceClient(services::core_device::CoreDeviceServiceClient client)
      : client_(std::move(client)) {}

  // The phone's output, whole (the screen size and more).
  asio::awaitable<plist::Value> get_display_info();

 private:
  services::core_device::CoreDeviceServiceClient client_;
};

}  // namespace pelorus::services::display_stream
