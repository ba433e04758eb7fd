#include "services/hid/main_keyboard.hpp"

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "services/hid/digitizer_report.hpp"
#include "services/hid/hid_clients.hpp"
#include "services/hid/touchscreen_report.hpp"
#include "tests/support/pelorus/hex.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace pelorus::services::hid {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;
using Case = MainKeyboardError::Case;
using xpc::XPCDictionary;
using xpc::XPCObject;

std::optional<Case> case_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const MainKeyboardError& e) {
    return e.which();
  }
  return std::nullopt;
}

TEST(MainKeyboard, UsagesPressesAndTheReport) {
  EXPECT_EQ(KeyboardUsage::make(1).value(), 1);
  EXPECT_EQ(KeyboardUsage::make(231).value(), 231);
  EXPECT_EQ(case_of([] { KeyboardUsage::make(0); }), Case::UsageOutOfRange);
  EXPECT_EQ(case_of([] { KeyboardUsage::make(232); }), Case::UsageOutOfRange);
  EXPECT_STREQ(MainKeyboardError(Case::UsageOutOfRange).what(),
               "mainKeyboard usage is outside the supported report range");

  MainKeyboardService keyboard(0xDEADBEEF);
  keyboard.press(KeyboardUsage::make(4));
  keyboard.press(KeyboardUsage::make(231));
  EXPECT_EQ(keyboard.pressed_count(), 2u);
  EXPECT_EQ(case_of([&] { keyboard.press(KeyboardUsage::make(4)); }), Case::KeyAlreadyPressed);
  EXPECT_EQ(case_of([&] { keyboard.release(KeyboardUsage::make(5)); }), Case::KeyNotPressed);
  const auto report = build_main_keyboard_report(keyboard.pressed());
  EXPECT_EQ(report[0], 0x01);
  EXPECT_EQ(Bytes(report.begin() + 1, report.begin() + 30),
            Bytes(keyboard.pressed().begin(), keyboard.pressed().end()));
  EXPECT_EQ(report[1], 0x10) << "usage 4 is bit 4 of the first byte";
  EXPECT_EQ(report[29], 0x80) << "usage 231 is the top bit of the last byte";
  EXPECT_EQ(report[30], 0);
  EXPECT_EQ(report[37] | report[38], 0);
  EXPECT_EQ(keyboard.debug(), "MainKeyboardService { service_id: <redacted>, pressed_count: 2, active: true }");
  EXPECT_EQ(keyboard.debug().find(std::to_string(0xDEADBEEF)), std::string::npos);
  keyboard.deactivate();
  EXPECT_EQ(case_of([&] { keyboard.release(KeyboardUsage::make(4)); }), Case::Inactive);
}

TEST(MainKeyboard, DescriptorAndRequests) {
  const auto& d = main_keyboard_report_descriptor();
  EXPECT_EQ(Bytes(d.begin(), d.end()),
            testing::hex("8501 0507 1901 29E7 96E800 7501 1501 26E700 8102 A102 061AFF 0AF1E0 1900 2900 7508 9501 "
                         "8101 C0 0600FF 0A0201 1500 26FF00 7508 9508 8102"));
  const XPCDictionary remove = build_main_keyboard_service_request("removeService", 77);
  EXPECT_EQ(remove.find("payload")->debug(),
            XPCObject(XPCDictionary{{"removeService", XPCDictionary{{"_0", XPCObject(std::uint64_t{77})}}}}).debug());
  const XPCDictionary create = build_main_keyboard_create_request();
  const auto& description = *create.find("payload")
                                 ->get<XPCDictionary>()
                                 ->find("createService")
                                 ->get<XPCDictionary>()
                                 ->find("_0")
                                 ->get<XPCDictionary>();
  std::vector<std::string> keys;
  for (const auto& [k, v] : description) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"DeviceUsagePairs", "PrimaryUsage", "PrimaryUsagePage", "Product", "ProductID",
                                      "VendorID", "_CoreDevice_codablePropertyStorage", "_ServiceID"}));
  EXPECT_EQ(*description.find("PrimaryUsage"), XPCObject(std::uint64_t{6}));
  EXPECT_EQ(*description.find("ProductID"), XPCObject(std::int64_t{592}));
  EXPECT_EQ(*description.find("_ServiceID"), XPCObject(std::uint64_t{4294975489}));
  const auto& storage = *description.find("_CoreDevice_codablePropertyStorage")->get<XPCDictionary>();
  keys.clear();
  for (const auto& [k, v] : storage) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Manufacturer", "Product", "ProductID", "VendorID", "PrimaryUsage",
                                            "PrimaryUsagePage", "DeviceUsagePairs", "Transport", "ReportDescriptor",
                                            "UniversalControlVirtualService", "_ServiceID"}));
  EXPECT_EQ(
      storage.find("DeviceUsagePairs")->debug(),
      XPCObject(XPCDictionary{
                    {"array",
                     xpc::XPCArray{XPCObject(XPCDictionary{
                         {"dictionary",
                          XPCDictionary{{"DeviceUsage", XPCDictionary{{"int", XPCObject(std::int64_t{6})}}},
                                        {"DeviceUsagePage", XPCDictionary{{"int", XPCObject(std::int64_t{1})}}}}}})}}})
          .debug());
}

// A connected-services entry as the phone lists the keyboard it made from the create request.
Dictionary listed_keyboard(std::uint64_t id) {
  XPCDictionary description = *build_main_keyboard_create_request()
                                   .find("payload")
                                   ->get<XPCDictionary>()
                                   ->find("createService")
                                   ->get<XPCDictionary>()
                                   ->find("_0")
                                   ->get<XPCDictionary>();
  Dictionary entry = *XPCObject(description).to_plist().as_dictionary();
  entry.insert("_ServiceID", id);
  entry.get("_CoreDevice_codablePropertyStorage")
      ->as_dictionary()
      ->insert("_ServiceID", Dictionary{{"uint", plist::Integer::from_unsigned(id)}});
  return entry;
}

Value services(std::vector<Dictionary> entries) {
  Array list;
  for (auto& e : entries) list.emplace_back(std::move(e));
  return Dictionary{{"connectedServices", std::move(list)}};
}

TEST(MainKeyboard, ConfirmationChecksInOrder) {
  auto with_storage = [](const char* key, Value value) {
    Dictionary e = listed_keyboard(9);
    e.get("_CoreDevice_codablePropertyStorage")->as_dictionary()->insert(key, std::move(value));
    return e;
  };
  auto without_storage = [](const char* key) {
    Dictionary e = listed_keyboard(9);
    e.get("_CoreDevice_codablePropertyStorage")->as_dictionary()->erase(key);
    return e;
  };
  Dictionary other_usage = listed_keyboard(9);
  other_usage.insert("PrimaryUsage", 2);
  Dictionary no_storage = listed_keyboard(9);
  no_storage.erase("_CoreDevice_codablePropertyStorage");
  std::vector<Dictionary> too_many(256, listed_keyboard(1));
  too_many.push_back(listed_keyboard(9));
  struct Row {
    const char* name;
    Value reply;
    std::optional<Case> expected;
  };
  const Row rows[] = {
      {"as created", services({listed_keyboard(3), listed_keyboard(9)}), std::nullopt},
      {"not a dictionary", Value(Array{}), Case::MalformedResponse},
      {"257 entries", services(too_many), Case::MalformedResponse},
      {"not listed", services({listed_keyboard(3)}), Case::NotVisibleAfterCreation},
      {"listed twice", services({listed_keyboard(9), listed_keyboard(9)}), Case::AmbiguousIdentity},
      {"another usage", services({other_usage}), Case::UsageMismatch},
      {"no storage", services({no_storage}), Case::CodableIdentityMissing},
      {"storage names another service", services({with_storage("_ServiceID", Dictionary{{"uint", 8}})}),
       Case::CodableIdentityMissing},
      {"storage usage missing", services({without_storage("PrimaryUsage")}), Case::UsageMismatch},
      {"not virtual", services({with_storage("UniversalControlVirtualService", Dictionary{{"bool", false}})}),
       Case::VirtualServiceMismatch},
      {"another descriptor", services({with_storage("ReportDescriptor", Dictionary{{"data", Bytes{1}}})}),
       Case::ReportDescriptorMismatch},
      {"empty product", services({with_storage("Product", Dictionary{{"string", ""}})}), Case::MetadataInvalid},
      {"product with a C1 control", services({with_storage("Product", Dictionary{{"string", "a\xC2\x85"}})}),
       Case::MetadataInvalid},
      {"no manufacturer", services({without_storage("Manufacturer")}), Case::MetadataMissing},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(case_of([&] { confirm_main_keyboard_identity(row.reply, 9); }), row.expected) << row.name;
  }
}

TEST(MainKeyboard, CreatedServiceNumbers) {
  EXPECT_EQ(parse_created_main_keyboard_id(Dictionary{{"serviceID", 12}}), 12u);
  for (const Value& bad : {Value(Dictionary{{"serviceID", 0}}), Value(Dictionary{{"serviceID", -3}}),
                           Value(Dictionary{{"serviceID", "12"}}), Value(Dictionary{}), Value(12)})
    EXPECT_EQ(case_of([&] { parse_created_main_keyboard_id(bad); }), Case::MalformedResponse) << plist::debug(bad);
  const Dictionary storage{{"Product", Dictionary{{"string", "x"}}}, {"Flat", 3}};
  EXPECT_EQ(*codable_storage_value(storage, "Product", "string"), Value("x"));
  EXPECT_EQ(codable_storage_value(storage, "Product", "int"), nullptr);
  EXPECT_EQ(codable_storage_value(storage, "Flat", "int"), nullptr);
  const Array entries{Value(3), Value(Dictionary{}), Value(Dictionary{{"_ServiceID", 5}}),
                      Value(Dictionary{{"_ServiceID", 6}})};
  EXPECT_EQ(select_services(entries, 6).size(), 1u);
  EXPECT_TRUE(select_services(entries, 7).empty());
}

TEST(TouchExtras, DigitizerOneContactAndTapContacts) {
  const auto digitizer = build_digitizer_report(0x01020304, 0xA0B0C0D0, 0x112233445566);
  EXPECT_EQ(Bytes(digitizer.begin(), digitizer.end()), testing::hex("13 04030201 D0C0B0A0 0000 665544332211 0000"));
  EXPECT_EQ(XPCObject(digitizer_point(1.5, -2)).debug(),
            XPCObject(XPCDictionary{{"x", XPCObject(1.5)}, {"y", XPCObject(-2.0)}}).debug());
  const auto one = build_touchscreen_report(0x81, 0x1234, 0x5678, 7);
  EXPECT_EQ(one[1], 1);
  EXPECT_EQ(Bytes(one.begin() + 3, one.begin() + 8), testing::hex("81 3412 7856"));
  EXPECT_EQ(one[44], 7);

  const std::vector<std::pair<std::uint16_t, std::uint16_t>> three = {{1, 2}, {3, 4}, {5, 6}};
  const auto contacts = multitap_contacts(three);
  ASSERT_EQ(contacts.size(), 3u);
  for (std::uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(contacts[i].identity, i);
    EXPECT_TRUE(contacts[i].touching);
  }
  EXPECT_EQ(contacts[2].x, 5);
  auto display = [](std::vector<std::pair<std::uint16_t, std::uint16_t>> points) {
    try {
      multitap_contacts(points);
    } catch (const PelorusError& e) {
      return e.display();
    }
    return std::string("no failure");
  };
  EXPECT_EQ(display({}), "multi-touch tap requires at least one contact");
  EXPECT_EQ(display(std::vector<std::pair<std::uint16_t, std::uint16_t>>(6)),
            "touchscreen report has 6 contacts; at most 5 are supported");
}

TEST(TouchExtras, SurfacesAsStructures) {
  const HidSurface s = HidSurface::from_value(Dictionary{{"_ServiceID", 4}, {"Product", "Touch"}, {"Extra", 1}});
  EXPECT_EQ(s.service_id, 4u);
  EXPECT_EQ(s.product, "Touch");
  EXPECT_FALSE(s.primary_usage);
  struct Row {
    Value value;
    const char* text;
  };
  const Row rows[] = {
      {Value("x"), "invalid type: string, expected struct HidSurface"},
      {Value(Dictionary{}), "missing field `_ServiceID`"},
      {Value(Dictionary{{"_ServiceID", 1}, {"Product", 2}}), "invalid type: integer, expected a string"},
  };
  for (const auto& row : rows) {
    try {
      HidSurface::from_value(row.value);
      ADD_FAILURE() << row.text;
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::Plist);
      EXPECT_EQ(e.text(), row.text);
    }
  }
}

// The phone-side RemoteXPC peer sees the create request exactly; its answers pass the checks.
struct KeyboardOverRemoteXpc : testing::AsyncTest {};

TEST_F(KeyboardOverRemoteXpc, CreateThenConfirm) {
  auto [mac, phone] = make_pipe_pair(executor());
  tools::phone::xpc::RemoteXpcServer peer(std::move(phone));
  spawn(peer.serve([](const tools::phone::xpc::ClientMessage& m) {
    const XPCDictionary* payload = m.message.message->get<XPCDictionary>()->find("payload")->get<XPCDictionary>();
    XPCObject reply = payload->find("createService")
                          ? XPCObject(XPCDictionary{{"serviceID", XPCObject(std::uint64_t{77})}})
                          : xpc::XPCObject::from_plist(services({listed_keyboard(77)}));
    return std::vector<tools::phone::xpc::ServerReply>{{xpc::kReplyStream, tools::phone::xpc::reply_message(reply)}};
  }));
  auto client = run([](ReadWritePtr stream) -> asio::awaitable<std::unique_ptr<xpc::RemoteXpcClient>> {
    co_return std::make_unique<xpc::RemoteXpcClient>(co_await open_remote_xpc(std::move(stream)));
  }(std::move(mac)));
  const std::uint64_t id = run([&]() -> asio::awaitable<std::uint64_t> {
    co_await client->send_object(build_main_keyboard_create_request(), true);
    co_return parse_created_main_keyboard_id(co_await client->recv());
  }());
  EXPECT_EQ(id, 77u);
  const Value listed = run([&]() -> asio::awaitable<Value> {
    co_await client->send_object(build_connected_services_request(), true);
    co_return co_await client->recv();
  }());
  EXPECT_NO_THROW(confirm_main_keyboard_identity(listed, id));
  bool seen = false;
  for (const auto& m : peer.received())
    if (m.message.message && *m.message.message == XPCObject(build_main_keyboard_create_request())) seen = true;
  EXPECT_TRUE(seen) << "the phone received the create request as built";
  client.reset();
  drain();  // the peer ends at the end of its stream, before it goes
}

}  // namespace
}  // namespace pelorus::services::hid
