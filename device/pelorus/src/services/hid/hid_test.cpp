#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "services/hid/hid_clients.hpp"
#include "services/hid/touchscreen_report.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace pelorus::services::hid {
namespace {

using xpc::XPCArray;
using xpc::XPCDictionary;
using xpc::XPCObject;

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const PelorusError& e) {
    return e.display();
  }
  return "no failure";
}

TEST(TouchscreenReport, LaysOutContactsTimestampAndConstants) {
  TouchscreenContact touching{0x1234, 0xABCD, 2, true};
  TouchscreenContact lifted{0x1234, 0xABCD, 2, false};
  TouchscreenReport r = build_multitouch_report(std::span(&touching, 1), 0xFFFF112233445566ull);
  EXPECT_EQ(r.size(), 58u);
  EXPECT_EQ((std::vector<std::uint8_t>(r.begin(), r.begin() + 8)),
            (std::vector<std::uint8_t>{9, 1, 5, 0xC2, 0x34, 0x12, 0xCD, 0xAB}));
  EXPECT_EQ((std::vector<std::uint8_t>(r.begin() + 40, r.begin() + 50)),
            (std::vector<std::uint8_t>{2, 0, 0, 0, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  for (std::size_t i : {8u, 27u, 28u, 39u, 50u, 57u}) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(build_multitouch_report(std::span(&lifted, 1), 0)[3], 0x02);

  std::vector<TouchscreenContact> five;
  for (std::uint8_t i = 0; i < 5; ++i) five.push_back({static_cast<std::uint16_t>(i + 1), 0, i, true});
  TouchscreenReport full = build_multitouch_report(five, 0);
  EXPECT_EQ(full[1], 5);
  for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(full[3 + 5 * j], 0xC0 | j);
  EXPECT_EQ(build_multitouch_report({}, 0)[1], 0);
  EXPECT_LT(default_timestamp(), 1ull << 48);
}

TEST(TouchscreenReport, RefusesBadContactSets) {
  std::vector<TouchscreenContact> six(6);
  for (std::uint8_t i = 0; i < 6; ++i) six[i].identity = i % 5;
  std::vector<TouchscreenContact> bad_identity{{0, 0, 1, true}, {0, 0, 5, true}};
  std::vector<TouchscreenContact> duplicated{{0, 0, 2, true}, {0, 0, 2, false}};
  EXPECT_EQ(failure_of([&] { build_multitouch_report(six); }),
            "touchscreen report has 6 contacts; at most 5 are supported");
  EXPECT_EQ(failure_of([&] { build_multitouch_report(bad_identity); }),
            "touchscreen contact identity 5 is outside 0..5");
  EXPECT_EQ(failure_of([&] { build_multitouch_report(duplicated); }), "touchscreen contact identity 2 is duplicated");
}

plist::Dictionary surface(std::uint64_t id) { return {{"_ServiceID", id}, {"Product", "Touch"}, {"Other", "x"}}; }

TEST(HidSurfaces, AcceptsWellFormedListsAndRefusesTheRestWhole) {
  plist::Array good{surface(1), plist::Dictionary{{"_ServiceID", 2}, {"PrimaryUsage", 4}, {"PrimaryUsagePage", 65535}}};
  auto surfaces = parse_hid_surfaces(plist::Dictionary{{"connectedServices", good}});
  ASSERT_EQ(surfaces.size(), 2u);
  EXPECT_EQ(surfaces[0].product, "Touch");
  EXPECT_EQ(surfaces[1].primary_usage_page, 65535u);

  auto with = [](plist::Dictionary extra) {
    plist::Dictionary s = surface(9);
    for (auto& [k, v] : extra) s.insert(k, v);
    return plist::Value(plist::Dictionary{{"connectedServices", plist::Array{surface(1), s}}});
  };
  plist::Array many;
  for (std::uint64_t i = 1; i <= 257; ++i) many.push_back(surface(i));
  const std::string malformed = "device response field `connectedServices` had an unexpected type or shape";
  struct Case {
    plist::Value reply;
    std::string message;
  };
  const Case cases[] = {
      {plist::Value("not a dictionary"), "device response missing required field `connectedServices`"},
      {plist::Dictionary{}, "device response missing required field `connectedServices`"},
      {plist::Dictionary{{"connectedServices", "x"}}, malformed},
      {plist::Dictionary{{"connectedServices", many}}, malformed},
      {plist::Dictionary{{"connectedServices", plist::Array{surface(1), surface(1)}}}, malformed},
      {with({{"_ServiceID", 0}}), malformed},
      {with({{"Product", std::string(257, 'a')}}), malformed},
      {with({{"Product", "a\tb"}}), malformed},
      {with({{"Product", "a\xC2\x85"}}), malformed},
      {with({{"Product", ""}}), malformed},
      {with({{"PrimaryUsagePage", 65536}}), malformed},
      {plist::Dictionary{{"connectedServices", plist::Array{plist::Dictionary{{"Product", "x"}}}}}, malformed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_of([&] { parse_hid_surfaces(c.reply); }), c.message) << plist::debug(c.reply);
}

class HidServiceTest : public pelorus::testing::AsyncTest {
 protected:
  template <class Client>
  Client connect(tools::phone::xpc::ServerHandler handler) {
    auto [mac, phone] = make_pipe_pair(executor());
    peer_ = std::make_unique<tools::phone::xpc::RemoteXpcServer>(std::move(phone));
    spawn(peer_->serve(std::move(handler)));
    ReadWritePtr stream = std::move(mac);
    return run([&]() -> asio::awaitable<std::optional<Client>> {
             co_return co_await Client::from_stream(std::move(stream));
           }())
        .value();
  }
  // The objects the phone received, once the client is done.
  std::vector<XPCDictionary> received() {
    drain();
    std::vector<XPCDictionary> out;
    for (const auto& m : peer_->received())
      if (m.message.message && m.message.message->get<XPCDictionary>())
        out.push_back(*m.message.message->get<XPCDictionary>());
    return out;
  }
  // The peer's coroutine must end before the peer goes: the client has hung up by now.
  void TearDown() override { drain(); }

  std::unique_ptr<tools::phone::xpc::RemoteXpcServer> peer_;
};

std::vector<std::string> keys(const XPCDictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

TEST_F(HidServiceTest, ButtonPressThenReleaseAreTwoUnansweredEvents) {
  auto client = connect<IndigoHidClient>(
      [](const tools::phone::xpc::ClientMessage&) { return std::vector<tools::phone::xpc::ServerReply>{}; });
  run(client.send_button(0x0C, 0x40, false));
  run(client.send_button(0x0C, 0x40, true));
  run(client.send_keyboard(4, false));
  auto events = received();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(keys(events[0]), (std::vector<std::string>{"messageType", "payload", "featureIdentifier"}));
  EXPECT_EQ(*events[0].find("messageType"), XPCObject("IndigoButtonEvent"));
  const XPCDictionary& press = *events[0].find("payload")->get<XPCDictionary>();
  EXPECT_EQ(keys(press), (std::vector<std::string>{"state", "usagePage", "usageCode"}));
  EXPECT_EQ(*press.find("state"), XPCObject(std::uint64_t{1}));
  EXPECT_EQ(*events[1].find("payload")->get<XPCDictionary>()->find("state"), XPCObject(std::uint64_t{2}));
  EXPECT_EQ(keys(*events[2].find("payload")->get<XPCDictionary>()), (std::vector<std::string>{"usageCode", "state"}));
  EXPECT_EQ(*events[2].find("featureIdentifier"), XPCObject("com.apple.coredevice.feature.remote.hid.keyboard"));
}

TEST_F(HidServiceTest, ListsSurfacesAndSendsReports) {
  auto client = connect<UniversalHidServiceClient>([](const tools::phone::xpc::ClientMessage& m) {
    const XPCDictionary* request = m.message.message->get<XPCDictionary>();
    const XPCDictionary* payload = request->find("payload")->get<XPCDictionary>();
    if (!payload->find("connectedServices")) return std::vector<tools::phone::xpc::ServerReply>{};
    XPCDictionary reply{{"connectedServices", XPCArray{XPCDictionary{{"_ServiceID", XPCObject(std::uint64_t{42})}}}}};
    return std::vector<tools::phone::xpc::ServerReply>{{xpc::kReplyStream, tools::phone::xpc::reply_message(reply)}};
  });
  TouchscreenReport report = build_multitouch_report({}, 1);
  run(client.send_report(42, report));
  auto surfaces = run(client.list_connected_services());
  ASSERT_EQ(surfaces.size(), 1u);
  EXPECT_EQ(surfaces[0].service_id, 42u);
  auto sent = received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(keys(sent[0]), (std::vector<std::string>{"featureIdentifier", "messageType", "payload"}));
  const XPCDictionary& send = *sent[0].find("payload")->get<XPCDictionary>()->find("send")->get<XPCDictionary>();
  EXPECT_EQ(send.find("_0")->get<xpc::XPCData>()->bytes, Bytes(report.begin(), report.end()));
  EXPECT_EQ(*send.find("_1"), XPCObject(std::uint64_t{42}));
}

TEST_F(HidServiceTest, PasteboardCarriesTheTextUnderThreeTypes) {
  auto client = connect<PasteboardServiceClient>([](const tools::phone::xpc::ClientMessage&) {
    return std::vector<tools::phone::xpc::ServerReply>{
        {xpc::kReplyStream, tools::phone::xpc::reply_message(XPCDictionary{{"ok", XPCObject(true)}})}};
  });
  run(client.set_text("general", "héllo"));
  auto sent = received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(keys(sent[0]), (std::vector<std::string>{"command", "pasteboardName", "items", "sourceMetadata"}));
  EXPECT_EQ(*sent[0].find("sourceMetadata"), XPCObject(xpc::XPCNull{}));
  const XPCArray& items = *sent[0].find("items")->get<XPCArray>();
  ASSERT_EQ(items.size(), 1u);
  const XPCDictionary& item = *items[0].get<XPCDictionary>();
  EXPECT_EQ(keys(item), (std::vector<std::string>{"types", "data"}));
  const XPCDictionary& data = *item.find("data")->get<XPCDictionary>();
  EXPECT_EQ(keys(data), (std::vector<std::string>{"public.utf8-plain-text", "public.plain-text", "public.text"}));
  for (const auto& [type, holder] : data)
    EXPECT_EQ(holder.get<XPCDictionary>()->find("data")->get<xpc::XPCData>()->bytes, to_bytes("héllo"));
}

}  // namespace
}  // namespace pelorus::services::hid
