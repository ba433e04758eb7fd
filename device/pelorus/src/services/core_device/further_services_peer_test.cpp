#include <gtest/gtest.h>

#include "core/streams.hpp"
#include "services/core_device/app_list_options.hpp"
#include "services/core_device/core_device_service_client.hpp"
#include "services/core_device/streaming.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace pelorus::services::core_device {
namespace {

using xpc::XPCArray;
using xpc::XPCDictionary;
using xpc::XPCObject;

constexpr const char* kStatus = "CoreDevice.XPCMessageKey.sideChannelStatus";

// The phone's CoreDevice peer sees the pieces exactly as built, and its replies read back.
struct FurtherServicesOverRemoteXpc : testing::AsyncTest {
  void open() {
    auto [a, b] = make_pipe_pair(executor());
    peer = std::make_shared<tools::phone::xpc::RemoteXpcServer>(std::move(b));
    spawn([](std::shared_ptr<tools::phone::xpc::RemoteXpcServer> peer,
             tools::phone::xpc::ServerHandler handler) -> asio::awaitable<void> {
      co_await peer->serve(std::move(handler));
    }(peer, features.handler()));
    client = run([](ReadWritePtr end) -> asio::awaitable<std::unique_ptr<CoreDeviceServiceClient>> {
      co_return std::make_unique<CoreDeviceServiceClient>(co_await CoreDeviceServiceClient::create(std::move(end)));
    }(std::move(a)));
  }
  void TearDown() override {
    client.reset();
    drain();
  }

  tools::phone::xpc::CoreDeviceFeatures features;
  std::shared_ptr<tools::phone::xpc::RemoteXpcServer> peer;
  std::unique_ptr<CoreDeviceServiceClient> client;
};

TEST_F(FurtherServicesOverRemoteXpc, AppListOptionsAndAStreamingInvocation) {
  int pushes = 0;
  features.on_feature_raw("com.example.stream", [&](const XPCDictionary&) {
    XPCDictionary status = ++pushes == 1
                               ? XPCDictionary{{"pushing", XPCDictionary{{"elements", XPCArray{XPCObject("a")}}}}}
                               : XPCDictionary{{"finishStreaming", XPCObject(true)}};
    return XPCObject(XPCDictionary{{kStatus, std::move(status)}});
  });
  features.on_feature("com.apple.coredevice.feature.listapps",
                      [](const XPCDictionary&) { return XPCObject(XPCArray{}); });
  open();
  const plist::Dictionary options = app_list_options(true, false, true, false, true);
  run(client->invoke_with_plist("com.apple.coredevice.feature.listapps", plist::Value(options)));
  EXPECT_EQ(XPCObject(*features.requests().back().find("CoreDevice.input")),
            XPCObject::from_plist(plist::Value(options)));

  Uuid::Octets octets{};
  octets[15] = 1;
  // The phone takes only fresh random identifiers, one for the device and one for the call.
  Uuid::Octets invocation = octets;
  invocation[14] = 2;
  const XPCDictionary input = build_streaming_input(XPCObject("real"), Uuid(octets));
  auto pushed = [&]() {
    return run([&]() -> asio::awaitable<std::optional<plist::Array>> {
      const XPCDictionary request =
          invocation_request("com.example.stream", input, std::nullopt, Uuid::v4(octets), Uuid::v4(invocation));
      co_await client->remote_xpc().send_object(XPCObject(request), true);
      co_return parse_stream_response(co_await client->remote_xpc().recv());
    }());
  };
  const auto first = pushed();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, plist::Array{plist::Value("a")});
  EXPECT_FALSE(pushed()) << "finished";
  EXPECT_EQ(*features.requests().back().find("CoreDevice.input"), XPCObject(input));
}

}  // namespace
}  // namespace pelorus::services::core_device
