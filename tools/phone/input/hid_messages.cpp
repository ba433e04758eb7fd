/*
 * Checks an incoming XPC message or touch report field by field and turns it into a plain struct,
 * or throws Refused with the path of the field that differs, such as payload.state. The message
 * readers go from the outer keys to the fixed texts and then into the payload, so the first
 * difference met is the one reported. A send request yields raw report bytes, which the caller
 * hands to readTouchReport as a separate step. No state is kept between calls.
 */
#include "tools/phone/input/hid_messages.hpp"

#include "tools/phone/xpc/strict_fields.hpp"

namespace tools::phone::input {

using xpc::dictionary_member;
using xpc::expect_keys;
using xpc::member;
using xpc::Refused;
using xpc::text_is;
using xpc::text_member;
using xpc::unsigned_member;

using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

namespace {
constexpr const char* kButtonType = "IndigoButtonEvent";
constexpr const char* kKeyType = "IndigoKeyboardButtonEvent";
constexpr const char* kButtonFeature = "com.apple.coredevice.feature.remote.hid.button";
constexpr const char* kKeyFeature = "com.apple.coredevice.feature.remote.hid.keyboard";
constexpr const char* kHidFeature = "com.apple.coredevice.feature.remote.universalhidservice";
constexpr std::uint64_t kDown = 1;
constexpr std::uint64_t kUp = 2;
constexpr std::uint64_t kLargestUsage = 0xFFFF;

// Slot n starts at byte 3 + 5n, so the five slots fill bytes 3 to 27. Zeros follow up to byte 39,
// the marker takes 40 to 43, the stamp 44 to 49, and zeros fill 50 to 57.
constexpr std::size_t kReportSize = 58;
constexpr std::size_t kSlots = 5;
constexpr std::size_t kFirstSlot = 3;
constexpr std::size_t kSlotSize = 5;
constexpr std::size_t kMarkerAt = 40;
constexpr std::size_t kStampAt = 44;
constexpr std::size_t kStampSize = 6;
constexpr std::uint8_t kTouching = 0xC0;

const XPCDictionary& dictionaryOf(const XPCObject& message) {
  const XPCDictionary* d = message.get<XPCDictionary>();
  if (!d) throw Refused("message", "is not a dictionary");
  return *d;
}

// The field travels as a 64-bit number while HID usages and usage pages are 16 bits wide, so 65535
// passes and 65536 is refused.
std::uint64_t usageField(const XPCDictionary& payload, const char* key) {
  const std::uint64_t value = unsigned_member(payload, key, "payload");
  if (value > kLargestUsage) throw Refused(std::string("payload.") + key, "is above 65535");
  return value;
}

std::string at(std::size_t index) { return "report[" + std::to_string(index) + "]"; }

// The index must lie within `r`; readTouchReport ensures this by checking the size before its
// first call.
void expectByte(pelorus::ByteView r, std::size_t index, std::uint8_t want) {
  if (r[index] != want)
    throw Refused(at(index), "is " + std::to_string(r[index]) + ", expected " + std::to_string(want));
}
}  // namespace

IndigoEvent readIndigoEvent(const XPCObject& message) {
  const XPCDictionary& event = dictionaryOf(message);
  expect_keys(event, {"messageType", "payload", "featureIdentifier"}, "");
  const std::string& type = text_member(event, "messageType", "");
  if (type != kButtonType && type != kKeyType)
    throw Refused("messageType", "is \"" + type + "\", not a button or key event");
  IndigoEvent out;
  out.keyboard = type == kKeyType;
  text_is(event, "featureIdentifier", "", out.keyboard ? kKeyFeature : kButtonFeature);
  const XPCDictionary& payload = dictionary_member(event, "payload", "");
  // The two kinds list their shared keys in opposite order, and the order counts: the tests expect
  // a button payload with its last two keys swapped to be refused.
  if (out.keyboard)
    expect_keys(payload, {"usageCode", "state"}, "payload");
  else
    expect_keys(payload, {"state", "usagePage", "usageCode"}, "payload");
  const std::uint64_t state = unsigned_member(payload, "state", "payload");
  if (state != kDown && state != kUp) throw Refused("payload.state", "is " + std::to_string(state) + ", not 1 or 2");
  out.released = state == kUp;
  out.usage = usageField(payload, "usageCode");
  if (!out.keyboard) out.usagePage = usageField(payload, "usagePage");
  return out;
}

HidRequest readHidRequest(const XPCObject& message) {
  const XPCDictionary& request = dictionaryOf(message);
  expect_keys(request, {"featureIdentifier", "messageType", "payload"}, "");
  text_is(request, "featureIdentifier", "", kHidFeature);
  text_is(request, "messageType", "", "Request");
  const XPCDictionary& payload = dictionary_member(request, "payload", "");
  // This key alone marks a list request. Whatever lacks it is held to the send form, so an unknown
  // payload is refused by the key check there.
  if (payload.find("connectedServices")) {
    expect_keys(payload, {"connectedServices"}, "payload");
    expect_keys(dictionary_member(payload, "connectedServices", "payload"), {}, "payload.connectedServices");
    return ListSurfaces{};
  }
  expect_keys(payload, {"send"}, "payload");
  const XPCDictionary& send = dictionary_member(payload, "send", "payload");
  expect_keys(send, {"_0", "_1"}, "payload.send");
  SendReport out;
  out.report = member<pelorus::xpc::XPCData>(send, "_0", "payload.send", "data").bytes;
  out.service = unsigned_member(send, "_1", "payload.send");
  return out;
}

std::vector<TouchContact> readTouchReport(pelorus::ByteView r) {
  if (r.size() != kReportSize) throw Refused("report", "is " + std::to_string(r.size()) + " bytes, expected 58");
  expectByte(r, 0, 9);
  expectByte(r, 2, 5);
  const std::size_t count = r[1];
  if (count > kSlots) throw Refused(at(1), "counts " + std::to_string(count) + " contacts, at most 5");
  std::vector<TouchContact> contacts;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const std::size_t base = kFirstSlot + slot * kSlotSize;
    const std::uint8_t flags = r[base];
    // Slots past the count must be zero in all five bytes; with one contact that covers bytes 8 to
    // 27.
    if (slot >= count) {
      for (std::size_t i = base; i < base + kSlotSize; ++i) expectByte(r, i, 0);
      continue;
    }
    // The low six bits name the contact and the top two say whether it touches: 0xC2 is contact 2
    // touching, 0x02 the same contact lifted. One touch bit without the other, as in 0x41, is
    // refused.
    const std::uint8_t identity = flags & ~kTouching;
    if ((flags & kTouching) != 0 && (flags & kTouching) != kTouching)
      throw Refused(at(base), "has touch bits " + std::to_string(flags & kTouching));
    if (identity >= kSlots) throw Refused(at(base), "names contact " + std::to_string(identity));
    // PhoneInput::touch keeps its held fingers by identity, so a repeat within one report would
    // apply two positions to one finger.
    for (const TouchContact& earlier : contacts)
      if (earlier.identity == identity) throw Refused(at(base), "repeats contact " + std::to_string(identity));
    contacts.push_back({identity, (flags & kTouching) == kTouching, pelorus::load_le16(&r[base + 1]),
                        pelorus::load_le16(&r[base + 3])});
  }
  for (std::size_t i = kFirstSlot + kSlots * kSlotSize; i < kMarkerAt; ++i) expectByte(r, i, 0);
  // Read as a little-endian 32-bit number, so byte 40 must be 2 and bytes 41 to 43 zero.
  if (pelorus::load_le32(&r[kMarkerAt]) != 2) throw Refused(at(kMarkerAt), "does not hold 2");
  // The six stamp bytes are accepted with whatever they hold; checking resumes at byte 50.
  for (std::size_t i = kStampAt + kStampSize; i < kReportSize; ++i) expectByte(r, i, 0);
  return contacts;
}

}  // namespace tools::phone::input
