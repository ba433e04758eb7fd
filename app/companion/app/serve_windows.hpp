// The viewer windows of "iphone serve", which runs in the companion program: Qt's loop and the
// Qt viewer window when a display is there, the headless service otherwise.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "phone/service/phone_service.hpp"
#include "phone/words/pairing_setup_panel.hpp"

namespace valtric::companion::app {

// Whether a display is there to show windows on: a Qt platform named, or an X or Wayland display.
bool displayAvailable(const std::function<std::optional<std::string>(const char*)>& variable);
// The same for this process's environment.
bool displayAvailable();

// The environment "iphone serve" makes its service with in the companion program. With a display
// it starts Qt (once, for the rest of the process), makes Qt's loop the main loop and opens the
// viewer as a Qt window; without one the service runs headless and opens no viewer.
phone::service::PhoneService::Environment serveEnvironment();

// The pairing window of "iphone setup": with a display a Qt window on Qt's loop (started as for
// `serveEnvironment`), without one the terminal panel.
std::unique_ptr<phone::words::PairingPanel> pairingPanel();

// Makes "iphone serve" and "iphone setup" of this program run here with their windows.
void serveWithWindows();

}  // namespace valtric::companion::app
