/*
 * Feeds the strict readers with messages from the device library's own builders, then with
 * variants that differ in one place, and checks which field the refusal names. Comparing the field
 * rather than just expecting a throw shows that the intended check fired and not an earlier one.
 * The cases thus also pin down the order in which the readers look at things.
 */
#include "tools/phone/input/hid_messages.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "services/hid/hid_clients.hpp"
#include "services/hid/touchscreen_report.hpp"
#include "tools/phone/xpc/strict_fields.hpp"

namespace tools::phone::input {

using xpc::Refused;
namespace {

namespace hid = pelorus::services::hid;
using pelorus::xpc::XPCData;
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

// The messages the device library itself builds.
XPCDictionary button(bool released) {
  // State 1 is a press and 2 a release. Page 0x0C with usage 0x40 is the pair PhoneInput treats as
  // the home button.
  return hid::indigo_event("IndigoButtonEvent", "com.apple.coredevice.feature.remote.hid.button",
                           XPCDictionary{{"state", XPCObject(std::uint64_t{released ? 2u : 1u})},
                                         {"usagePage", XPCObject(std::uint64_t{0x0C})},
                                         {"usageCode", XPCObject(std::uint64_t{0x40})}});
}
XPCDictionary key(std::uint64_t usage) {
  return hid::indigo_event("IndigoKeyboardButtonEvent", "com.apple.coredevice.feature.remote.hid.keyboard",
                           XPCDictionary{{"usageCode", XPCObject(usage)}, {"state", XPCObject(std::uint64_t{1})}});
}

// Gives the field named by the refusal, or "(passed)" when nothing was thrown, so a wrongly
// accepted message shows up as a readable mismatch. Exceptions of another type go through to the
// test framework.
std::string refusedField(const std::function<void()>& read) {
  try {
    read();
  } catch (const Refused& e) {
    return e.field();
  }
  return "(passed)";
}

TEST(HidMessages, TheLibrarysIndigoEventsRead) {
  const IndigoEvent press = readIndigoEvent(XPCObject(button(false)));
  EXPECT_FALSE(press.keyboard);
  EXPECT_EQ(press.usagePage, 0x0Cu);
  EXPECT_EQ(press.usage, 0x40u);
  EXPECT_FALSE(press.released);
  // The same button with state 2 differs only in being a release.
  EXPECT_TRUE(readIndigoEvent(XPCObject(button(true))).released);
  const IndigoEvent typed = readIndigoEvent(XPCObject(key(4)));
  EXPECT_TRUE(typed.keyboard);
  EXPECT_EQ(typed.usage, 4u);
}

TEST(HidMessages, AnIndigoEventThatDiffersIsRefusedByField) {
  struct Case {
    const char* field;
    std::function<XPCDictionary()> event;
  } cases[] = {
      {"messageType",
       [] {
         XPCDictionary e = button(false);
         // A type that is neither of the two known ones is refused before the feature or the
         // payload is looked at.
         e.insert("messageType", XPCObject("IndigoTouchEvent"));
         return e;
       }},
      {"featureIdentifier",
       [] {
         XPCDictionary e = key(4);
         // The button feature is valid in itself but not beside a keyboard type, so the two must
         // agree.
         e.insert("featureIdentifier", XPCObject("com.apple.coredevice.feature.remote.hid.button"));
         return e;
       }},
      {"payload.usagePage",
       [] {
         // The keys and values here are all valid; only the order of the last two is swapped, and
         // the refusal names the key found out of place.
         return hid::indigo_event("IndigoButtonEvent", "com.apple.coredevice.feature.remote.hid.button",
                                  XPCDictionary{{"state", XPCObject(std::uint64_t{1})},
                                                {"usageCode", XPCObject(std::uint64_t{0x40})},
                                                {"usagePage", XPCObject(std::uint64_t{0x0C})}});
       }},
      {"payload.state",
       [] {
         // State 3 is neither down (1) nor up (2).
         return hid::indigo_event(
             "IndigoKeyboardButtonEvent", "com.apple.coredevice.feature.remote.hid.keyboard",
             XPCDictionary{{"usageCode", XPCObject(std::uint64_t{4})}, {"state", XPCObject(std::uint64_t{3})}});
       }},
      {"payload.usageCode",
       [] {
         // The value 4 is fine but its type is signed, and the reader wants an unsigned number.
         return hid::indigo_event(
             "IndigoKeyboardButtonEvent", "com.apple.coredevice.feature.remote.hid.keyboard",
             XPCDictionary{{"usageCode", XPCObject(std::int64_t{4})}, {"state", XPCObject(std::uint64_t{1})}});
       }},
      {"payload",
       [] {
         XPCDictionary e = key(4);
         // With a string in place of the dictionary the refusal names the payload itself, not a
         // field inside it.
         e.insert("payload", XPCObject("keys"));
         return e;
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(refusedField([&] { readIndigoEvent(XPCObject(c.event())); }), c.field);
  // When the message is no dictionary at all there is no key to name, so the field is "message".
  EXPECT_EQ(refusedField([] { readIndigoEvent(XPCObject("button")); }), "message");
}

TEST(HidMessages, TheLibrarysHidRequestsReadAndOthersAreRefused) {
  // The library's contact lists x, y, identity and touching, in that order, unlike TouchContact,
  // which starts with the identity.
  const std::vector<hid::TouchscreenContact> contacts{{0x1234, 0xABCD, 2, true}};
  const hid::TouchscreenReport report = hid::build_multitouch_report(contacts);
  const HidRequest send = readHidRequest(XPCObject(hid::build_send_report_request(77, report)));
  ASSERT_TRUE(std::holds_alternative<SendReport>(send));
  EXPECT_EQ(std::get<SendReport>(send).service, 77u);
  EXPECT_EQ(std::get<SendReport>(send).report, pelorus::Bytes(report.begin(), report.end()));
  EXPECT_TRUE(std::holds_alternative<ListSurfaces>(readHidRequest(XPCObject(hid::build_connected_services_request()))));

  // The key is right but its value must be an empty dictionary, so a boolean is refused.
  EXPECT_EQ(
      refusedField([] {
        readHidRequest(XPCObject(hid::universal_hid_request(XPCDictionary{{"connectedServices", XPCObject(true)}})));
      }),
      "payload.connectedServices");
  // Both members are present with the right types but in reverse order, which is enough for a
  // refusal.
  EXPECT_EQ(refusedField([] {
              readHidRequest(XPCObject(hid::universal_hid_request(XPCDictionary{
                  {"send",
                   XPCObject(XPCDictionary{{"_1", XPCObject(std::uint64_t{1})}, {"_0", XPCObject(XPCData{{1}})}})}})));
            }),
            "payload.send._0");
  XPCDictionary wrongType = hid::build_connected_services_request();
  // The feature still matches, so the check gets as far as the message type.
  wrongType.insert("messageType", XPCObject("Event"));
  EXPECT_EQ(refusedField([&] { readHidRequest(XPCObject(wrongType)); }), "messageType");
}

TEST(HidMessages, TouchReportsOfTheLibraryReadBackContactByContact) {
  // Each coordinate has two different bytes in the first contact, so a swapped byte order would
  // show. The second contact is lifted and has identity 0, which must still be read back as a
  // contact and not as an unused slot.
  const std::vector<hid::TouchscreenContact> contacts{{0x1234, 0xABCD, 2, true}, {10, 20, 0, false}};
  const hid::TouchscreenReport report = hid::build_multitouch_report(contacts);
  const std::vector<TouchContact> read = readTouchReport(report);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].identity, 2);
  EXPECT_TRUE(read[0].touching);
  EXPECT_EQ(read[0].x, 0x1234);
  EXPECT_EQ(read[0].y, 0xABCD);
  EXPECT_EQ(read[1].identity, 0);
  EXPECT_FALSE(read[1].touching);
  EXPECT_TRUE(readTouchReport(hid::build_multitouch_report({})).empty());
}

TEST(HidMessages, ABrokenTouchReportIsRefusedAtItsByte) {
  const std::vector<hid::TouchscreenContact> one{{100, 200, 1, true}};
  const hid::TouchscreenReport good = hid::build_multitouch_report(one);
  // Each case overwrites one byte of a valid one-contact report. Byte 3 is tried twice: 0x41 sets
  // one touch bit of the two, and 0xC5 names contact 5 when 4 is the highest. Byte 8 belongs to
  // the unused second slot, and bytes 30 and 55 to the zero stretches around the marker and the
  // stamp.
  struct Case {
    std::size_t at;
    std::uint8_t value;
    const char* field;
  } cases[] = {
      {0, 8, "report[0]"}, {1, 6, "report[1]"},   {2, 4, "report[2]"},   {3, 0x41, "report[3]"}, {3, 0xC5, "report[3]"},
      {8, 1, "report[8]"}, {30, 1, "report[30]"}, {40, 3, "report[40]"}, {55, 1, "report[55]"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one broken byte from hiding the next.
    pelorus::Bytes report(good.begin(), good.end());
    report[c.at] = c.value;
    EXPECT_EQ(refusedField([&] { readTouchReport(report); }), c.field) << "byte " << c.at;
  }
  pelorus::Bytes twice(good.begin(), good.end());
  // The count has to go up to 2 first; otherwise byte 8 would be refused as part of an unused
  // slot, under the same field name but for another reason.
  twice[1] = 2;
  twice[8] = twice[3];
  EXPECT_EQ(refusedField([&] { readTouchReport(twice); }), "report[8]") << "one contact named twice";
  // The size is checked before the content, so the field is "report" and not "report[0]", although
  // byte 0 is wrong as well.
  EXPECT_EQ(refusedField([&] { readTouchReport(pelorus::Bytes(57, 0)); }), "report");
}

}  // namespace
}  // namespace tools::phone::input
