#include "services/screenshot/screen_capture_service.hpp"

#include "services/core_device/core_device_error.hpp"

namespace pelorus::services::screenshot {
namespace {

constexpr const char* kCaptureFeature = "com.apple.coredevice.feature.capturescreenshot";
constexpr const char* kCaptureAction = "com.apple.coredevice.action.capturescreenshot";

}  // namespace

std::string_view format_name(ImageFormat format) { return format == ImageFormat::Png ? "png" : "jpeg"; }

plist::Dictionary capture_input(ImageFormat format, const std::optional<std::string>& display_unique_id) {
  plist::Dictionary input;
  input.insert("requestedFormat", format_name(format));
  if (display_unique_id) input.insert("displayUniqueID", *display_unique_id);
  return input;
}

asio::awaitable<ScreenCaptureServiceClient> ScreenCaptureServiceClient::from_stream(ReadWritePtr stream) {
  co_return ScreenCaptureServiceClient(co_await core_device::CoreDeviceServiceClient::create(std::move(stream)));
}

asio::awaitable<Bytes> ScreenCaptureServiceClient::take_screenshot(ImageFormat format,
                                                                   std::optional<std::string> display_unique_id) {
  const plist::Value input(capture_input(format, display_unique_id));
  plist::Value output = co_await client_.invoke_with_plist_action(kCaptureFeature, kCaptureAction, input);
  const plist::Dictionary* d = output.as_dictionary();
  const Bytes* image = d ? d->get_data("image") : nullptr;
  if (!image) core_device::raise(core_device::CoreDeviceError::missing_field("image"));
  co_return *image;
}

}  // namespace pelorus::services::screenshot
