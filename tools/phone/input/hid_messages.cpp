#include "tools/phone/input/hid_messages.hpp"

#include "tools/phone/display/xpc_fields.hpp"

namespace valtric::phone_tool {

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
  if (!d) throw MacMessageRefused("message", "is not a dictionary");
  return *d;
}

std::uint64_t usageField(const XPCDictionary& payload, const char* key) {
  const std::uint64_t value = expectXpcUnsigned(payload, "payload", key);
  if (value > kLargestUsage) throw MacMessageRefused(std::string("payload.") + key, "is above 65535");
  return value;
}

std::string at(std::size_t index) { return "report[" + std::to_string(index) + "]"; }

void expectByte(pelorus::ByteView r, std::size_t index, std::uint8_t want) {
  if (r[index] != want)
    throw MacMessageRefused(at(index), "is " + std::to_string(r[index]) + ", expected " + std::to_string(want));
}
}  // namespace

IndigoEvent readIndigoEvent(const XPCObject& message) {
  const XPCDictionary& event = dictionaryOf(message);
  expectXpcKeys(event, "", {"messageType", "payload", "featureIdentifier"});
  const std::string& type = expectXpcString(event, "", "messageType");
  if (type != kButtonType && type != kKeyType)
    throw MacMessageRefused("messageType", "is \"" + type + "\", not a button or key event");
  IndigoEvent out;
  out.keyboard = type == kKeyType;
  expectXpcText(event, "", "featureIdentifier", out.keyboard ? kKeyFeature : kButtonFeature);
  const XPCDictionary& payload = expectXpcDictionary(event, "", "payload");
  if (out.keyboard)
    expectXpcKeys(payload, "payload", {"usageCode", "state"});
  else
    expectXpcKeys(payload, "payload", {"state", "usagePage", "usageCode"});
  const std::uint64_t state = expectXpcUnsigned(payload, "payload", "state");
  if (state != kDown && state != kUp)
    throw MacMessageRefused("payload.state", "is " + std::to_string(state) + ", not 1 or 2");
  out.released = state == kUp;
  out.usage = usageField(payload, "usageCode");
  if (!out.keyboard) out.usagePage = usageField(payload, "usagePage");
  return out;
}

HidRequest readHidRequest(const XPCObject& message) {
  const XPCDictionary& request = dictionaryOf(message);
  expectXpcKeys(request, "", {"featureIdentifier", "messageType", "payload"});
  expectXpcText(request, "", "featureIdentifier", kHidFeature);
  expectXpcText(request, "", "messageType", "Request");
  const XPCDictionary& payload = expectXpcDictionary(request, "", "payload");
  if (payload.find("connectedServices")) {
    expectXpcKeys(payload, "payload", {"connectedServices"});
    expectXpcKeys(expectXpcDictionary(payload, "payload", "connectedServices"), "payload.connectedServices", {});
    return ListSurfaces{};
  }
  expectXpcKeys(payload, "payload", {"send"});
  const XPCDictionary& send = expectXpcDictionary(payload, "payload", "send");
  expectXpcKeys(send, "payload.send", {"_0", "_1"});
  SendReport out;
  out.report = expectXpc<pelorus::xpc::XPCData>(send, "payload.send", "_0", "data").bytes;
  out.service = expectXpcUnsigned(send, "payload.send", "_1");
  return out;
}

std::vector<TouchContact> readTouchReport(pelorus::ByteView r) {
  if (r.size() != kReportSize)
    throw MacMessageRefused("report", "is " + std::to_string(r.size()) + " bytes, expected 58");
  expectByte(r, 0, 9);
  expectByte(r, 2, 5);
  const std::size_t count = r[1];
  if (count > kSlots) throw MacMessageRefused(at(1), "counts " + std::to_string(count) + " contacts, at most 5");
  std::vector<TouchContact> contacts;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const std::size_t base = kFirstSlot + slot * kSlotSize;
    const std::uint8_t flags = r[base];
    if (slot >= count) {
      for (std::size_t i = base; i < base + kSlotSize; ++i) expectByte(r, i, 0);
      continue;
    }
    const std::uint8_t identity = flags & ~kTouching;
    if ((flags & kTouching) != 0 && (flags & kTouching) != kTouching)
      throw MacMessageRefused(at(base), "has touch bits " + std::to_string(flags & kTouching));
    if (identity >= kSlots) throw MacMessageRefused(at(base), "names contact " + std::to_string(identity));
    for (const TouchContact& earlier : contacts)
      if (earlier.identity == identity)
        throw MacMessageRefused(at(base), "repeats contact " + std::to_string(identity));
    contacts.push_back({identity, (flags & kTouching) == kTouching, pelorus::load_le16(&r[base + 1]),
                        pelorus::load_le16(&r[base + 3])});
  }
  for (std::size_t i = kFirstSlot + kSlots * kSlotSize; i < kMarkerAt; ++i) expectByte(r, i, 0);
  if (pelorus::load_le32(&r[kMarkerAt]) != 2) throw MacMessageRefused(at(kMarkerAt), "does not hold 2");
  for (std::size_t i = kStampAt + kStampSize; i < kReportSize; ++i) expectByte(r, i, 0);
  return contacts;
}

}  // namespace valtric::phone_tool
