// The companion app's start: from an empty process to the running app around the phone service.
#pragma once

#include <memory>
#include <string>

class QMessageBox;

namespace valtric::companion::app {

// The alert a start that failed shows: "Varora Orrin couldn’t start" and the failure's message.
std::unique_ptr<QMessageBox> startAlert(const std::string& message);

// Starts the companion app and returns only when it could not start (after its alert) or the user
// quit the welcome window; the running app ends the process from the phone service's shut-down.
// A configuration folder that cannot be made throws the file system's error.
void launch();

}  // namespace valtric::companion::app
