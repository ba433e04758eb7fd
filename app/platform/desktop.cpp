/*
 * Keeps the process-wide choice of desktop and supplies the fallback used when none is installed.
 * currentDesktop reads one atomic pointer that useDesktop swaps, and a null pointer leads to the
 * absent desktop. That fallback hands out real objects whose requests fail, so callers need no
 * separate path for a machine without a session.
 */
#include "platform/desktop.hpp"

#include <atomic>

namespace valtric::platform {
namespace {

// An element nobody answers for: every request fails.
class DeadElement final : public AXElement {
 public:
  std::optional<AXValue> attribute(const std::string&) override { return std::nullopt; }
  bool setAttribute(const std::string&, const AXValue&) override { return false; }
  std::vector<std::string> actionNames() override { return {}; }
  bool performAction(const std::string&) override { return false; }
  std::optional<int> processIdentifier() override { return std::nullopt; }
  void setMessagingTimeout(double) override {}
  Element elementAtPosition(Point) override { return nullptr; }
  bool sameAs(const AXElement&) const override { return false; }
};

// Reports itself as completed but not succeeded, so a caller that waits for completion stops at
// once and then sees the failure.
class NeverOpened final : public OpenRequest {
 public:
  bool completed() override { return true; }
  bool succeeded() override { return false; }
};

// A machine without a desktop session: no session, no permissions, no
// applications, no signature that checks out, no events.
class AbsentDesktop final : public Desktop, Accessibility, Workspace, CodeSigning, SessionPermissions, EventPoster {
 public:
  // One object plays all the services, so each accessor returns the object itself. Only Desktop is
  // a public base; the other interfaces are reached through these accessors.
  Accessibility& accessibility() override { return *this; }
  Workspace& workspace() override { return *this; }
  CodeSigning& codeSigning() override { return *this; }
  SessionPermissions& session() override { return *this; }
  EventPoster& events() override { return *this; }

  Element application(int) override { return std::make_shared<DeadElement>(); }
  Element systemWide() override { return std::make_shared<DeadElement>(); }

  std::vector<RunningApp> runningApplications(const std::string&) override { return {}; }
  std::optional<std::string> applicationURL(const std::string&) override { return std::nullopt; }
  std::shared_ptr<OpenRequest> openApplication(const std::string&) override { return std::make_shared<NeverOpened>(); }

  std::optional<Requirement> compile(const std::string&) override { return std::nullopt; }
  bool checkRunning(int, const Requirement&) override { return false; }
  bool checkBundle(const std::string&, const Requirement&) override { return false; }

  std::optional<ConsoleSession> currentSession() override { return std::nullopt; }
  bool accessibilityTrusted(bool) override { return false; }
  bool mayPostEvents() override { return false; }
  bool requestPostEvents() override { return false; }

  std::optional<KeyEvent> keyboardEvent(std::uint16_t, bool) override { return std::nullopt; }
  std::optional<MouseEvent> mouseEvent(MouseEventType, Point) override { return std::nullopt; }
  void postToProcess(int, const KeyEvent&) override {}
  void postToSystem(const MouseEvent&) override {}
};

// Not owned: nothing here deletes the installed desktop.
std::atomic<Desktop*> installed{nullptr};

}  // namespace

Desktop& absentDesktop() {
  // Built on the first call and kept until the process exits, so the reference stays valid across
  // later swaps.
  static AbsentDesktop absent;
  return absent;
}

Desktop& currentDesktop() {
  // Loaded once, so the pointer tested is the one used even if another thread swaps it in between.
  Desktop* d = installed.load();
  return d ? *d : absentDesktop();
}

// The result is null when the default was in use; passing it back later restores the earlier state
// either way.
Desktop* useDesktop(Desktop* d) { return installed.exchange(d); }

}  // namespace valtric::platform
