// The console session and this process's Accessibility and event-posting permissions.
#pragma once

#include <optional>

namespace valtric::platform {

// The properties of the current console session that matter here.
struct ConsoleSession {
  std::optional<bool> screenIsLocked;  // "CGSSessionScreenIsLocked"
  std::optional<bool> onConsole;       // "kCGSSessionOnConsoleKey"
};

// The console session, and the Accessibility and event-posting permissions
// of this process. Questions that cannot be answered are answered "no".
class SessionPermissions {
 public:
  virtual ~SessionPermissions() = default;

  // None when there is no session.
  virtual std::optional<ConsoleSession> currentSession() = 0;

  // Whether this process is trusted for Accessibility; with `prompt` the
  // system is asked to show its dialog when it is not.
  virtual bool accessibilityTrusted(bool prompt) = 0;
  // Whether this process may post events (pre-flight check, no prompt).
  virtual bool mayPostEvents() = 0;
  // Asks for event-posting access; returns whether it is granted.
  virtual bool requestPostEvents() = 0;
};

}  // namespace valtric::platform
