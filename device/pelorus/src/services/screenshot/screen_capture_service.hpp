// The CoreDevice screen-capture service: one still image of the phone's screen.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "plist/value.hpp"
#include "services/core_device/core_device_service_client.hpp"

namespace pelorus::services::screenshot {

enum class ImageFormat { Png, Jpeg };

// "png" or "jpeg".
std::string_view format_name(ImageFormat format);

// {"requestedFormat"} and, when a display is named, "displayUniqueID".
plist::Dictionary capture_input(ImageFormat format, const std::optional<std::string>& display_unique_id);

class ScreenCaptureServiceClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.coredevice.screencaptureservice";

  static asio::awaitable<ScreenCaptureServiceClient> from_stream(ReadWritePtr stream);
  explicit ScreenCaptureServiceClient(core_device::CoreDeviceServiceClient client) : client_(std::move(client)) {}

  // The encoded image as the phone sent it.
  asio::awaitable<Bytes> take_screenshot(ImageFormat format,
                                         std::optional<std::string> display_unique_id = std::nullopt);

 private:
  core_device::CoreDeviceServiceClient client_;
};

}  // namespace pelorus::services::screenshot
