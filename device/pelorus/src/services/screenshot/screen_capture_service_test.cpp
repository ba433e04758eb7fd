#include "services/screenshot/screen_capture_service.hpp"

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "rsd/rsd_service.hpp"
#include "services/core_device/core_device_error.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace pelorus::services::screenshot {
namespace {

using xpc::XPCData;
using xpc::XPCDictionary;
using xpc::XPCObject;

static_assert(rsd::RsdService<ScreenCaptureServiceClient>);

const Bytes kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};

class ScreenCaptureTest : public pelorus::testing::AsyncTest {
 protected:
  // The client has hung up by now: let the peer see it and finish before its stream goes.
  void TearDown() override { drain(); }

  ScreenCaptureServiceClient connect() {
    auto [mac, phone] = make_pipe_pair(executor());
    peer_ = std::make_unique<tools::phone::xpc::RemoteXpcServer>(std::move(phone));
    spawn(peer_->serve(features_.handler()));
    ReadWritePtr stream = std::move(mac);
    return run([&]() -> asio::awaitable<std::optional<ScreenCaptureServiceClient>> {
             co_return co_await ScreenCaptureServiceClient::from_stream(std::move(stream));
           }())
        .value();
  }
  XPCDictionary last_request() { return features_.requests().back(); }
  XPCDictionary last_input() { return *last_request().find("CoreDevice.input")->get<XPCDictionary>(); }

  tools::phone::xpc::CoreDeviceFeatures features_;
  std::unique_ptr<tools::phone::xpc::RemoteXpcServer> peer_;
};

TEST_F(ScreenCaptureTest, AsksWithTheCaptureActionAndGivesTheImageBytes) {
  features_.on_feature("com.apple.coredevice.feature.capturescreenshot", [](const XPCDictionary& input) {
    const bool png = *input.find("requestedFormat") == XPCObject("png");
    return XPCObject(XPCDictionary{{"image", XPCData{png ? kPng : Bytes{0xFF, 0xD8, 0xFF}}}});
  });
  ScreenCaptureServiceClient client = connect();
  EXPECT_EQ(run(client.take_screenshot(ImageFormat::Png)), kPng);
  const XPCDictionary& request = last_request();
  EXPECT_EQ(*request.find("CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{2}));
  EXPECT_EQ(*request.find("CoreDevice.actionIdentifier"), XPCObject("com.apple.coredevice.action.capturescreenshot"));
  EXPECT_EQ(last_input(), (XPCDictionary{{"requestedFormat", XPCObject("png")}}));

  EXPECT_EQ(run(client.take_screenshot(ImageFormat::Jpeg, "display-2")), (Bytes{0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(last_input(),
            (XPCDictionary{{"requestedFormat", XPCObject("jpeg")}, {"displayUniqueID", XPCObject("display-2")}}));
}

TEST_F(ScreenCaptureTest, OutputWithoutImageDataIsAMissingImage) {
  const XPCObject outputs[] = {
      XPCObject(XPCDictionary{{"image", XPCObject("not data")}}),
      XPCObject(XPCDictionary{{"picture", XPCData{kPng}}}),
      XPCObject(xpc::XPCArray{XPCData{kPng}}),
  };
  std::size_t next = 0;
  features_.on_feature("com.apple.coredevice.feature.capturescreenshot",
                       [&](const XPCDictionary&) { return outputs[next++]; });
  ScreenCaptureServiceClient client = connect();
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    try {
      run(client.take_screenshot(ImageFormat::Png));
      ADD_FAILURE() << "no error for output " << i;
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.display(), "device response missing required field `image`") << i;
      const auto* error = e.wrapped<core_device::CoreDeviceError>();
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->kind(), core_device::CoreDeviceError::Kind::MissingField);
    }
  }
}

TEST_F(ScreenCaptureTest, PhoneRefusalIsADeviceError) {
  features_.on_feature_error("com.apple.coredevice.feature.capturescreenshot", XPCObject("capture denied"));
  ScreenCaptureServiceClient client = connect();
  try {
    run(client.take_screenshot(ImageFormat::Png));
    FAIL() << "no error";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.display(), "device returned an error: String(\"capture denied\")");
  }
}

}  // namespace
}  // namespace pelorus::services::screenshot
