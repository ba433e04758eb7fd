// The Mac's messages to the phone's human-interface services, read strictly: the Indigo button
// and key events, the universal HID requests and the 58-byte touchscreen report inside them.
// Anything that differs from what the Mac sends is refused naming the field (Refused).
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "xpc/format.hpp"

namespace tools::phone::input {

struct IndigoEvent {
  bool keyboard = false;
  std::uint64_t usagePage = 0;  // buttons only
  std::uint64_t usage = 0;
  bool released = false;
};
IndigoEvent readIndigoEvent(const pelorus::xpc::XPCObject& message);

struct SendReport {
  std::uint64_t service = 0;
  pelorus::Bytes report;
};
struct ListSurfaces {};
using HidRequest = std::variant<SendReport, ListSurfaces>;
HidRequest readHidRequest(const pelorus::xpc::XPCObject& message);

struct TouchContact {
  std::uint8_t identity = 0;
  bool touching = false;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
std::vector<TouchContact> readTouchReport(pelorus::ByteView report);

}  // namespace tools::phone::input
