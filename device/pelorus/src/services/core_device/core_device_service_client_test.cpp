#include "services/core_device/core_device_service_client.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "rsd/rsd_handshake.hpp"
#include "services/core_device/core_device_error.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace pelorus::services::core_device {
namespace {

using pelorus::testing::error_of;
using tools::phone::xpc::CoreDeviceFeatures;
using tools::phone::xpc::RemoteXpcServer;
using xpc::XPCArray;
using xpc::XPCDictionary;
using xpc::XPCObject;

std::vector<std::string> keys(const XPCDictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

TEST(CoreDeviceVersion, ParsesDottedText) {
  const struct {
    const char* text;
    std::vector<std::uint64_t> components;
  } cases[] = {
      {"629.3", {629, 3}},
      {"1..x.2", {1, 2}},
      {"+7.-1.+.18446744073709551616.18446744073709551615", {7, 18446744073709551615u}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const XPCDictionary record = create_xpc_version_from_string(c.text);
    EXPECT_EQ(keys(record), (std::vector<std::string>{"originalComponentsCount", "components", "stringValue"}));
    XPCArray components;
    for (auto n : c.components) components.emplace_back(n);
    EXPECT_EQ(*record.find("originalComponentsCount"), XPCObject(std::int64_t(c.components.size())));
    EXPECT_EQ(*record.find("components"), XPCObject(components));
    EXPECT_EQ(*record.find("stringValue"), XPCObject(c.text));
  }
}

TEST(CoreDeviceRequest, KeysInWireOrder) {
  const Uuid a = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
  const Uuid b = *Uuid::parse("00000000-0000-4000-8000-00000000000b");
  const XPCDictionary plain = invocation_request("com.apple.f", std::nullopt, std::nullopt, a, b);
  EXPECT_EQ(keys(plain), (std::vector<std::string>{"CoreDevice.CoreDeviceDDIProtocolVersion", "CoreDevice.action",
                                                   "CoreDevice.coreDeviceVersion", "CoreDevice.deviceIdentifier",
                                                   "CoreDevice.featureIdentifier", "CoreDevice.input",
                                                   "CoreDevice.invocationIdentifier"}));
  EXPECT_EQ(*plain.find("CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{0}));
  EXPECT_EQ(*plain.find("CoreDevice.action"), XPCObject(XPCDictionary{}));
  EXPECT_EQ(*plain.find("CoreDevice.coreDeviceVersion"), XPCObject(create_xpc_version_from_string("629.3")));
  EXPECT_EQ(*plain.find("CoreDevice.deviceIdentifier"), XPCObject("00000000-0000-4000-8000-00000000000a"));
  EXPECT_EQ(*plain.find("CoreDevice.input"), XPCObject(XPCDictionary{}));
  EXPECT_EQ(*plain.find("CoreDevice.invocationIdentifier"), XPCObject("00000000-0000-4000-8000-00000000000b"));

  const XPCDictionary acted = invocation_request(std::nullopt, XPCDictionary{{"k", XPCObject(true)}}, "act", a, b);
  EXPECT_EQ(keys(acted).back(), "CoreDevice.actionIdentifier");
  EXPECT_EQ(acted.find("CoreDevice.featureIdentifier"), nullptr);
  EXPECT_EQ(*acted.find("CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{2}));
  EXPECT_EQ(*acted.find("CoreDevice.input"), XPCObject(XPCDictionary{{"k", XPCObject(true)}}));
}

const CoreDeviceError& core_device_error(const PelorusError& e) {
  static const CoreDeviceError none = CoreDeviceError::no_touchscreen_contacts();
  const auto* wrapped = e.wrapped<CoreDeviceError>();
  EXPECT_NE(wrapped, nullptr) << e.debug();
  return wrapped ? *wrapped : none;
}

class CoreDeviceClientTest : public pelorus::testing::AsyncTest {
 protected:
  void open() {
    auto [a, b] = make_pipe_pair(executor());
    peer = std::make_shared<RemoteXpcServer>(std::move(b));
    spawn([](std::shared_ptr<RemoteXpcServer> peer, tools::phone::xpc::ServerHandler handler) -> asio::awaitable<void> {
      co_await peer->serve(std::move(handler));
    }(peer, features.handler()));
    client = run([](ReadWritePtr end) -> asio::awaitable<std::unique_ptr<CoreDeviceServiceClient>> {
      auto client = co_await CoreDeviceServiceClient::create(std::move(end));
      co_return std::make_unique<CoreDeviceServiceClient>(std::move(client));
    }(std::move(a)));
  }

  plist::Value invoke(std::string feature, std::optional<XPCDictionary> input = std::nullopt) {
    return run(client->invoke(std::move(feature), std::move(input)));
  }

  CoreDeviceFeatures features;
  std::shared_ptr<RemoteXpcServer> peer;
  std::unique_ptr<CoreDeviceServiceClient> client;
};

TEST_F(CoreDeviceClientTest, InvokesAFeature) {
  features.on_feature("com.apple.coredevice.feature.listprocesses", [](const XPCDictionary& input) {
    return XPCObject(XPCDictionary{{"echo", XPCObject(XPCDictionary(input))}, {"count", XPCObject(std::uint64_t{2})}});
  });
  open();
  const plist::Value first = invoke("com.apple.coredevice.feature.listprocesses");
  EXPECT_EQ(*first.as_dictionary()->get_unsigned("count"), 2u);
  EXPECT_TRUE(first.as_dictionary()->get_dictionary("echo")->empty());
  const plist::Value second =
      invoke("com.apple.coredevice.feature.listprocesses", XPCDictionary{{"pid", XPCObject(std::int64_t{7})}});
  EXPECT_EQ(*second.as_dictionary()->get_dictionary("echo")->get_signed("pid"), 7);

  ASSERT_EQ(features.requests().size(), 2u);
  const auto r1 = features.requests()[0];
  const auto r2 = features.requests()[1];
  EXPECT_NE(*r1.find("CoreDevice.deviceIdentifier"), *r2.find("CoreDevice.deviceIdentifier"));
  EXPECT_NE(*r1.find("CoreDevice.invocationIdentifier"), *r2.find("CoreDevice.invocationIdentifier"));
  const std::string* id = r1.find("CoreDevice.deviceIdentifier")->get<std::string>();
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(Uuid::parse(*id).has_value());
  EXPECT_EQ(*id, Uuid::parse(*id)->to_string());  // lower case
  // The invocation wants a reply.
  EXPECT_EQ(peer->received().back().message.flags, 0x00010101u);
}

TEST_F(CoreDeviceClientTest, InvokesWithPlistAndAction) {
  features.on_feature("f", [](const XPCDictionary& input) { return XPCObject(XPCDictionary(input)); });
  open();
  const plist::Value input(plist::Dictionary{{"bundle", plist::Value("com.example")}, {"n", plist::Value(3)}});
  const plist::Value out = run(client->invoke_with_plist_action("f", "com.apple.action", input));
  EXPECT_EQ(*out.as_dictionary()->get_string("bundle"), "com.example");
  const auto request = features.requests().back();
  EXPECT_EQ(*request.find("CoreDevice.actionIdentifier"), XPCObject("com.apple.action"));
  EXPECT_EQ(*request.find("CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{2}));
  // Property-list integers travel as Int64.
  EXPECT_EQ(*request.find("CoreDevice.input")->get<XPCDictionary>()->find("n"), XPCObject(std::int64_t{3}));

  run(client->invoke_with_plist("f", input));
  EXPECT_EQ(features.requests().back().find("CoreDevice.actionIdentifier"), nullptr);

  const auto e = error_of([&] { run(client->invoke_with_plist("f", plist::Value("not a dictionary"))); });
  EXPECT_EQ(core_device_error(e).kind(), CoreDeviceError::Kind::InvalidArgument);
}

TEST_F(CoreDeviceClientTest, ReplyFaultsLeaveTheClientUsable) {
  LogCapture logs;
  features.on_feature_error("err", XPCDictionary{{"NSLocalizedDescription", XPCObject("no such app")}});
  features.on_feature_raw("neither", [](const XPCDictionary&) {
    return XPCObject(XPCDictionary{{"other", XPCObject(true)}});
  });
  features.on_feature_raw("array", [](const XPCDictionary&) { return XPCObject(XPCArray{XPCObject("x")}); });
  features.on_feature_raw("both", [](const XPCDictionary&) {
    return XPCObject(XPCDictionary{{"CoreDevice.error", XPCObject("e")}, {"CoreDevice.output", XPCObject("won")}});
  });
  features.on_feature("ok", [](const XPCDictionary&) { return XPCObject("fine"); });
  open();

  const auto device = error_of([&] { invoke("err"); });
  EXPECT_EQ(core_device_error(device).kind(), CoreDeviceError::Kind::DeviceError);
  EXPECT_EQ(core_device_error(device).text(),
            plist::debug(plist::Value(plist::Dictionary{{"NSLocalizedDescription", plist::Value("no such app")}})));
  EXPECT_EQ(device.display(), "device returned an error: " + core_device_error(device).text());
  // The failure is the caller's to tell: the answer is logged for debugging only.
  EXPECT_TRUE(logs.mentions("XPC response did not have an output: "));
  for (const auto& record : logs.records()) EXPECT_LT(record.level, spdlog::level::warn) << record.message;

  const auto missing = error_of([&] { invoke("neither"); });
  EXPECT_EQ(missing.display(), "device response missing required field `CoreDevice.output`");
  EXPECT_EQ(missing.debug(), "CoreDevice(MissingField(\"CoreDevice.output\"))");

  const auto malformed = error_of([&] { invoke("array"); });
  EXPECT_EQ(malformed.display(), "device response field `(root)` had an unexpected type or shape");
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "XPC response was not a dictionary"));

  EXPECT_EQ(invoke("both"), plist::Value("won"));
  EXPECT_EQ(invoke("ok"), plist::Value("fine"));
}

// An app-service-like client reached through RSD: the directory and the
// feature service are two phone-side peers.
struct AppLikeService {
  static constexpr std::string_view kRsdServiceName = "com.apple.coredevice.appservice";
  static asio::awaitable<AppLikeService> from_stream(ReadWritePtr stream) {
    auto client = co_await CoreDeviceServiceClient::create(std::move(stream));
    AppLikeService service;
    service.client = std::make_unique<CoreDeviceServiceClient>(std::move(client));
    co_return service;
  }
  std::unique_ptr<CoreDeviceServiceClient> client;
};

class ServicePorts : public provider::RsdProvider {
 public:
  ServicePorts(asio::any_io_executor executor, CoreDeviceFeatures& features,
               std::function<void(asio::awaitable<void>)> spawn)
      : executor_(std::move(executor)), features_(features), spawn_(std::move(spawn)) {}
  asio::awaitable<ReadWritePtr> connect_to_service_port(std::uint16_t port) override {
    ports.push_back(port);
    auto [a, b] = make_pipe_pair(executor_);
    spawn_([](ReadWritePtr phone, tools::phone::xpc::ServerHandler handler) -> asio::awaitable<void> {
      RemoteXpcServer peer(std::move(phone));
      co_await peer.serve(std::move(handler));
    }(std::move(b), features_.handler()));
    co_return std::move(a);
  }
  std::vector<std::uint16_t> ports;

 private:
  asio::any_io_executor executor_;
  CoreDeviceFeatures& features_;
  std::function<void(asio::awaitable<void>)> spawn_;
};

TEST_F(CoreDeviceClientTest, ReachedThroughRsd) {
  features.on_feature("com.apple.coredevice.feature.listapps", [](const XPCDictionary&) {
    return XPCObject(XPCArray{XPCObject(XPCDictionary{{"bundleIdentifier", XPCObject("com.example.app")}})});
  });
  auto [a, b] = make_pipe_pair(executor());
  auto answer = tools::phone::xpc::rsd_answer(
      XPCDictionary{{"com.apple.coredevice.appservice", tools::phone::xpc::rsd_service_entry("58783")}});
  spawn([](ReadWritePtr phone, tools::phone::xpc::ServerHandler handler) -> asio::awaitable<void> {
    RemoteXpcServer directory(std::move(phone));
    co_await directory.serve(std::move(handler));
  }(std::move(b), tools::phone::xpc::rsd_directory(std::move(answer))));
  const auto table = run(rsd::RsdHandshake::create(std::move(a)));
  ServicePorts ports(executor(), features, [this](asio::awaitable<void> helper) { spawn(std::move(helper)); });
  auto service = run(table.connect<AppLikeService>(ports));
  EXPECT_EQ(ports.ports, (std::vector<std::uint16_t>{58783}));
  const plist::Value apps = run(service.client->invoke("com.apple.coredevice.feature.listapps", std::nullopt));
  ASSERT_NE(apps.as_array(), nullptr);
  EXPECT_EQ(*apps.as_array()->at(0).as_dictionary()->get_string("bundleIdentifier"), "com.example.app");
}

TEST(CoreDeviceErrorText, DisplayAndDebug) {
  const struct {
    CoreDeviceError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {CoreDeviceError::device_error(plist::Value("x")), "device returned an error: String(\"x\")",
       "DeviceError(String(\"x\"))"},
      // The phone's error dictionary is shown as it is, not quoted once more.
      {CoreDeviceError::device_error(plist::Dictionary{{"NSLocalizedDescription", R"(The app "a" is gone.)"}}),
       R"(device returned an error: Dictionary({"NSLocalizedDescription": String("The app \"a\" is gone.")}))",
       R"(DeviceError(Dictionary({"NSLocalizedDescription": String("The app \"a\" is gone.")})))"},
      {CoreDeviceError::malformed_field("f"), "device response field `f` had an unexpected type or shape",
       "MalformedField(\"f\")"},
      {CoreDeviceError::negotiation("bad"), "media negotiation blob error: bad", "Negotiation(\"bad\")"},
      {CoreDeviceError::too_many_touchscreen_contacts(6), "touchscreen report has 6 contacts; at most 5 are supported",
       "TooManyTouchscreenContacts(6)"},
      {CoreDeviceError::invalid_touchscreen_contact_identity(9), "touchscreen contact identity 9 is outside 0..5",
       "InvalidTouchscreenContactIdentity(9)"},
      {CoreDeviceError::duplicate_touchscreen_contact_identity(2), "touchscreen contact identity 2 is duplicated",
       "DuplicateTouchscreenContactIdentity(2)"},
      {CoreDeviceError::no_touchscreen_contacts(), "multi-touch tap requires at least one contact",
       "NoTouchscreenContacts"},
      {CoreDeviceError::invalid_argument("why"), "invalid argument: why", "InvalidArgument(\"why\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(to_pelorus_error(c.error).display(), c.display);
    EXPECT_EQ(to_pelorus_error(c.error).kind(), PelorusError::Kind::CoreDevice);
  }
}

}  // namespace
}  // namespace pelorus::services::core_device
