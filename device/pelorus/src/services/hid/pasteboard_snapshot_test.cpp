#include "services/hid/pasteboard_snapshot.hpp"

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"

namespace pelorus::services::hid {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

Dictionary data(const char* text) { return {{"data", to_bytes(text)}}; }

Value report(Array items) {
  return Dictionary{
      {"pasteboard", Dictionary{{"metadata", Dictionary{{"pasteboardName", "general"}, {"changeCount", 41}}},
                                {"items", std::move(items)}}}};
}

TEST(PasteboardSnapshot, ReadsMetadataItemsAndEntries) {
  const auto empty = PasteboardSnapshot::from_message(Dictionary{{"pasteboard", Dictionary{{"items", Array{}}}}});
  EXPECT_FALSE(empty.pasteboard_name);
  EXPECT_FALSE(empty.change_count);
  EXPECT_TRUE(empty.items.empty());
  const auto outer = PasteboardSnapshot::from_message(
      Dictionary{{"pasteboard", "not a dictionary"}, {"items", Array{Value(Dictionary{})}}});
  EXPECT_EQ(outer.items.size(), 1u) << "read from the outer dictionary";

  const auto snapshot = PasteboardSnapshot::from_message(report(
      {Value(3), Value(Dictionary{
                     {"types", Array{Value("public.png"), Value(5)}},
                     {"data", Dictionary{{"public.png", Dictionary{{"size", 12}}}, {"public.jpeg", Dictionary{}}}}})}));
  EXPECT_EQ(snapshot.pasteboard_name, "general");
  EXPECT_EQ(snapshot.change_count, 41);
  ASSERT_EQ(snapshot.items.size(), 2u);
  EXPECT_TRUE(snapshot.items[0].types.empty()) << "an item that is no dictionary is empty";
  EXPECT_EQ(snapshot.items[1].index, 1u);
  EXPECT_EQ(snapshot.items[1].types, std::vector<std::string>{"public.png"});
  EXPECT_EQ(snapshot.promised_items(),
            (std::vector<PromisedItem>{{1, "public.png", 12}, {1, "public.jpeg", std::nullopt}}));

  try {
    PasteboardSnapshot::from_message(Value("x"));
    ADD_FAILURE();
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.display(), "device response field `(root)` had an unexpected type or shape");
  }
}

TEST(PasteboardSnapshot, Payloads) {
  struct Case {
    Value value;
    PasteboardPayload payload;
  };
  const Case cases[] = {
      {Value(Dictionary{{"error", 5}, {"data", Bytes{1}}}), Bytes{1}},
      {Value(Dictionary{{"error", 5}}), ErrorPayload{"Integer(5)"}},
      {Value(Dictionary{{"size", 12}}), PromisedPayload{12}},
      {Value(Dictionary{{"size", "12"}}), PromisedPayload{}},
      {Value(Dictionary{}), PromisedPayload{}},
      {Value(Array{}), PromisedPayload{}},
      {Value(Dictionary{{"data", "text, not data"}}), PromisedPayload{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_payload(c.value), c.payload) << plist::debug(c.value);
}

TEST(PasteboardSnapshot, TextAndImageByPreference) {
  const Bytes not_utf8 = {0xFF, 0xFE};
  const auto snapshot = PasteboardSnapshot::from_message(
      report({Value(Dictionary{{"data", Dictionary{{"public.utf8-plain-text", Dictionary{{"data", not_utf8}}}}}}),
              Value(Dictionary{{"data", Dictionary{{"public.utf8-plain-text", Dictionary{{"error", "gone"}}},
                                                   {"public.plain-text", data("hi")}}}}),
              Value(Dictionary{{"data", Dictionary{{"public.jpeg", data("J")}, {"public.png", data("P")}}}})}));
  EXPECT_EQ(snapshot.text(), "hi");
  auto image = snapshot.image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->first, "public.png");
  EXPECT_EQ(image->second, to_bytes("P"));
  EXPECT_FALSE(PasteboardSnapshot::from_message(report({})).text());
}

TEST(PasteboardSnapshot, InclusionPolicies) {
  EXPECT_EQ(xpc::XPCObject(DataInclusionPolicy{DataInclusionPolicy::Kind::Threshold, 4096}.to_xpc()),
            xpc::XPCObject(xpc::XPCDictionary{
                {"thresholdData", xpc::XPCDictionary{{"bytes", xpc::XPCObject(std::int64_t{4096})}}}}));
  EXPECT_EQ(xpc::XPCObject(DataInclusionPolicy{}.to_xpc()),
            xpc::XPCObject(xpc::XPCDictionary{{"allResolved", xpc::XPCDictionary{}}}));
  EXPECT_EQ(DataInclusionPolicy{DataInclusionPolicy::Kind::PromiseSecondary}.to_xpc().begin()->first,
            "promiseSecondary");
}

}  // namespace
}  // namespace pelorus::services::hid
