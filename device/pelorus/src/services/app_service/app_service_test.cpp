#include "services/app_service/app_service.hpp"

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "plist/codec.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace pelorus::services::app_service {
namespace {

using xpc::XPCArray;
using xpc::XPCDictionary;
using xpc::XPCObject;

class AppServiceTest : public pelorus::testing::AsyncTest {
 protected:
  // The app service of a phone, answering with `features`, and a client on the other end.
  AppServiceClient connect() {
    auto [mac, phone] = make_pipe_pair(executor());
    peer_ = std::make_unique<tools::phone::xpc::RemoteXpcServer>(std::move(phone));
    spawn(peer_->serve(features_.handler()));
    ReadWritePtr stream = std::move(mac);
    return run([&]() -> asio::awaitable<std::optional<AppServiceClient>> {
             co_return co_await AppServiceClient::from_stream(std::move(stream));
           }())
        .value();
  }
  XPCDictionary last_input() { return *features_.requests().back().find("CoreDevice.input")->get<XPCDictionary>(); }

  tools::phone::xpc::CoreDeviceFeatures features_;
  // The peer's coroutine must end before the peer goes: the client has hung up by now.
  void TearDown() override { drain(); }

  std::unique_ptr<tools::phone::xpc::RemoteXpcServer> peer_;
};

XPCObject launch_token(bool with_audit = true) {
  XPCDictionary token{{"processIdentifierVersion", XPCObject(std::uint64_t{1})},
                      {"processIdentifier", XPCObject(std::uint64_t{4242})},
                      {"executableURL", XPCDictionary{{"relative", XPCObject("file:///App.app/App")}}},
                      {"extra", XPCObject("ignored")}};
  if (with_audit) token.insert("auditToken", XPCArray{XPCObject(std::uint64_t{7}), XPCObject(std::uint64_t{8})});
  return XPCDictionary{{"processToken", XPCObject(token)}};
}

TEST_F(AppServiceTest, LaunchSendsTheInputInWireOrder) {
  features_.on_feature("com.apple.coredevice.feature.launchapplication",
                       [](const XPCDictionary&) { return launch_token(); });
  AppServiceClient client = connect();
  LaunchResponse r = run(client.launch_application("com.example.app", {}));
  EXPECT_EQ(r.process_identifier, 4242u);
  EXPECT_EQ(r.executable_url.relative, "file:///App.app/App");
  EXPECT_EQ((r.audit_token), (std::vector<std::uint32_t>{7, 8}));

  const XPCDictionary& input = last_input();
  std::vector<std::string> keys;
  for (const auto& [k, v] : input) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"applicationSpecifier", "options", "standardIOIdentifiers"}));
  const XPCDictionary& options = *input.find("options")->get<XPCDictionary>();
  keys.clear();
  for (const auto& [k, v] : options) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"arguments", "environmentVariables", "standardIOUsesPseudoterminals",
                                            "startStopped", "terminateExisting", "user", "platformSpecificOptions"}));
  EXPECT_TRUE(options.find("arguments")->get<XPCArray>()->empty());
  EXPECT_TRUE(options.find("environmentVariables")->get<XPCDictionary>()->empty());
  const auto& platform = options.find("platformSpecificOptions")->get<xpc::XPCData>()->bytes;
  EXPECT_EQ(plist::from_bytes(platform), plist::Value(plist::Dictionary{}));
  EXPECT_TRUE(input.find("standardIOIdentifiers")->get<XPCDictionary>()->empty());
  EXPECT_EQ(*input.find("applicationSpecifier")
                 ->get<XPCDictionary>()
                 ->find("bundleIdentifier")
                 ->get<XPCDictionary>()
                 ->find("_0"),
            XPCObject("com.example.app"));
}

TEST_F(AppServiceTest, LaunchWithStandardIoNamesTheSameUuidThrice) {
  Uuid io = Uuid::v4({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  xpc::XPCDictionary input = launch_input("x", LaunchOptions{{"-a", "b"}, true, true, std::nullopt, std::nullopt, io});
  const XPCDictionary& ids = *input.find("standardIOIdentifiers")->get<XPCDictionary>();
  ASSERT_EQ(ids.size(), 3u);
  for (const char* key : {"standardInput", "standardOutput", "standardError"}) EXPECT_EQ(*ids.find(key), XPCObject(io));
  const XPCDictionary& options = *input.find("options")->get<XPCDictionary>();
  EXPECT_EQ(options.find("arguments")->get<XPCArray>()->size(), 2u);
  EXPECT_EQ(*options.find("startStopped"), XPCObject(true));
}

TEST_F(AppServiceTest, UnreadableRepliesGetTheOperationsMessages) {
  features_.on_feature("com.apple.coredevice.feature.launchapplication",
                       [](const XPCDictionary&) { return launch_token(false); });
  features_.on_feature("com.apple.coredevice.feature.listprocesses", [](const XPCDictionary&) {
    return XPCObject(XPCDictionary{{"processTokens", XPCArray{XPCDictionary{{"executableURL", XPCDictionary{}}}}}});
  });
  features_.on_feature("com.apple.coredevice.feature.sendsignaltoprocess", [](const XPCDictionary&) {
    return XPCObject(XPCDictionary{{"process", XPCDictionary{{"processIdentifier", XPCObject(std::uint64_t{1})}}},
                                   {"signal", XPCObject(std::uint64_t{9})}});
  });
  AppServiceClient client = connect();
  EXPECT_EQ(failure_display(client.launch_application("a", {})),
            "unexpected response from device: missing or unparsable processToken in launch response");
  EXPECT_EQ(failure_display(client.list_processes()),
            "unexpected response from device: missing or unparsable processTokens in list processes response");
  EXPECT_EQ(failure_display(client.send_signal(1, 9)),
            "unexpected response from device: failed to parse signal response");
}

TEST_F(AppServiceTest, ListsProcessesAndSendsSignals) {
  features_.on_feature("com.apple.coredevice.feature.listprocesses", [](const XPCDictionary&) {
    return XPCObject(
        XPCDictionary{{"processTokens",
                       XPCArray{XPCDictionary{{"processIdentifier", XPCObject(std::uint64_t{1})}},
                                XPCDictionary{{"processIdentifier", XPCObject(std::uint64_t{2})},
                                              {"executableURL", XPCDictionary{{"relative", XPCObject("/bin/x")}}}}}}});
  });
  features_.on_feature("com.apple.coredevice.feature.sendsignaltoprocess", [](const XPCDictionary& input) {
    XPCDictionary reply{{"process", *input.find("process")},
                        {"deviceTimestamp", XPCObject(xpc::XPCDate(std::chrono::seconds(1700000000)))},
                        {"signal", *input.find("signal")}};
    return XPCObject(reply);
  });
  AppServiceClient client = connect();
  auto processes = run(client.list_processes());
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_FALSE(processes[0].executable_url);
  EXPECT_EQ(processes[1].executable_url->relative, "/bin/x");
  SignalResponse s = run(client.send_signal(77, 9));
  EXPECT_EQ(s.process.process_identifier, 77u);
  EXPECT_EQ(s.signal, 9u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : last_input()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"process", "signal"}));
}

}  // namespace
}  // namespace pelorus::services::app_service
