// The phone's CoreDevice services for its screen: the display information (on the device
// information service), the display service that starts and stops the media streams, and screen
// capture. Requests are read strictly; one that differs ends its connection naming the field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/phone/display/media_start.hpp"
#include "tools/phone/display/screen_stream.hpp"
#include "tools/phone/screen/phone_screen.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace tools::phone::display {

// The one display the phone has, as the display information names it.
inline constexpr std::int64_t kDisplayId = 1;
inline constexpr const char* kDisplayUniqueId = "7F3C1D2E-5A4B-4C6D-8E9F-0A1B2C3D4E5F";

// Answers "getdisplayinfo" with the phone's display.
void serveDisplayInfo(xpc::CoreDeviceFeatures& features);

// Starts and stops `stream` as the Mac asks; `ends` are the tunnel's addresses.
void serveDisplay(xpc::CoreDeviceFeatures& features, std::shared_ptr<ScreenStream> stream, MediaEnds ends);

// Answers "capturescreenshot" with the screen as it stands, as PNG.
void serveScreenCapture(xpc::CoreDeviceFeatures& features, std::shared_ptr<screen::PhoneScreen> screen);

}  // namespace tools::phone::display
