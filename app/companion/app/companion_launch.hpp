// The companion app's start: from an empty process to the running app around the phone service.
#pragma once

namespace valtric::companion {

// Starts the companion app and returns only when it could not start (after its alert) or the user
// quit the welcome window; the running app ends the process from the phone service's shut-down.
// A configuration folder that cannot be made throws the file system's error.
void launch();

}  // namespace valtric::companion
