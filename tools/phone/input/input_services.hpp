// The phone's human-interface services: Indigo (buttons and keys) and the universal HID service
// (the touchscreen's reports and the list of the phone's HID surfaces). What arrives is read
// strictly and applied to the screen; a message that differs ends its connection naming the field.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/phone/input/phone_input.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace tools::phone::input {

// The HID service of the phone's touchscreen, as the surface list names it.
inline constexpr std::uint64_t kTouchscreenService = 0x100000A1C;

using InputLog = std::function<void(const std::string&)>;

// One HID service of the phone as the surface list describes it.
struct HidSurfaceEntry {
  std::uint64_t id = 0;
  std::string product;
  std::uint64_t usagePage = 0;
  std::uint64_t usage = 0;
};
// The phone's own: its touchscreen, named for its display.
std::vector<HidSurfaceEntry> phoneSurfaces();
// The answer to the connected-services question.
pelorus::xpc::XPCMessage connectedServicesReply(const std::vector<HidSurfaceEntry>& surfaces);

xpc::ServerHandler indigoHandler(std::shared_ptr<PhoneInput> input);
xpc::ServerHandler universalHidHandler(std::shared_ptr<PhoneInput> input, InputLog log);

}  // namespace tools::phone::input
