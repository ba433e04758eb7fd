// The companion app's start: from an empty process to the running app around the phone service.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class QMessageBox;

namespace valtric::companion::app {

// What a start without a display says, in one line, before the toolkit is loaded.
inline constexpr std::string_view noDisplay =
    "Varora Orrin needs a display. To run the phone service without one, use valtric-mac-cli iphone serve.";

// The companion program's own help, printed as is and followed by one line break.
inline constexpr std::string_view help =
    "valtric-companion \u00b7 Varora Orrin, the companion app of valtric-mac-cli\n"
    "  valtric-companion                             Open Varora Orrin: pair, view and control the iPhone\n"
    "  valtric-companion --companion --provision ID  The same, handing the live pairing to device ID\n"
    "  valtric-companion iphone WORDS                The iPhone words with their windows (iphone --help)\n"
    "\n"
    "Varora Orrin needs a display. Without one, run valtric-mac-cli iphone serve.";

// The alert a start that failed shows: "Varora Orrin couldn’t start" and the failure's message.
std::unique_ptr<QMessageBox> startAlert(const std::string& message);

// Starts the companion app and returns only when it could not start (after its alert) or the user
// quit the welcome window; the running app ends the process from the phone service's shut-down.
// A configuration folder that cannot be made throws the file system's error.
void launch();

}  // namespace valtric::companion::app
