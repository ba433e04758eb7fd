// The simulated desktop: applications, their element trees, signatures, permissions and events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "platform/desktop.hpp"

namespace tools::desktop {

// The stand-in desktop answers in the platform's own vocabulary.
using valtric::base::utf16;
using valtric::base::utf8;
using valtric::platform::Accessibility;
using valtric::platform::axBoolean;
using valtric::platform::AXElement;
using valtric::platform::AXValue;
using valtric::platform::CodeSigning;
using valtric::platform::ConsoleSession;
using valtric::platform::Desktop;
using valtric::platform::Element;
using valtric::platform::ElementList;
using valtric::platform::EventPoster;
using valtric::platform::KeyEvent;
using valtric::platform::MouseEvent;
using valtric::platform::MouseEventType;
using valtric::platform::OpenRequest;
using valtric::platform::parseRequirement;
using valtric::platform::Point;
using valtric::platform::Requirement;
using valtric::platform::requirementText;
using valtric::platform::RunningApp;
using valtric::platform::RunningApplication;
using valtric::platform::sameElement;
using valtric::platform::SessionPermissions;
using valtric::platform::Size;
using valtric::platform::TextRange;
using valtric::platform::Workspace;

class SimApp;
class SimulatedDesktop;
struct Node;
using NodePtr = std::shared_ptr<Node>;
using NodeValue = std::variant<double, std::string, NodePtr, std::vector<NodePtr>, Point, Size, TextRange>;

// One element of a simulated application's tree.
struct Node : std::enable_shared_from_this<Node> {
  std::string role;
  std::map<std::string, NodeValue> attributes;  // full names ("AXTitle")
  std::vector<NodePtr> children;
  std::vector<std::string> actions;
  std::function<bool()> press;  // what "AXPress" (or a click on it) does
  std::weak_ptr<SimApp> app;
  std::weak_ptr<Node> parent;
  bool alive = true;  // a closed window's elements stop answering

  static NodePtr make(std::string role, std::map<std::string, NodeValue> attributes = {});
  // Appends a child and returns it.
  NodePtr add(NodePtr child);
  // Marks this element and everything below it as gone.
  void kill();
};

// A code signature as the checks see it.
struct Signature {
  std::string identifier;
  std::string team;
  bool valid = true;  // false: the seal is broken
};

// One simulated application process.
class SimApp : public std::enable_shared_from_this<SimApp> {
 public:
  SimApp(SimulatedDesktop& desktop, std::string bundleID);
  virtual ~SimApp() = default;

  SimulatedDesktop& desktop() const { return desktop_; }
  int pid() const { return pid_; }
  const std::string& bundleID() const { return bundleID_; }
  const NodePtr& root() const { return root_; }

  bool terminated() const { return terminated_; }
  bool hidden() const { return hidden_; }
  bool active() const;
  bool finishedLaunching() const { return finishedLaunching_; }

  // Scripting.
  Signature signature;
  double readCost = 0;        // virtual seconds each Accessibility request takes
  bool unresponsive = false;  // every request runs into its time-out
  bool refusesActivation = false;
  void finishLaunching();
  void quit();
  void setHidden(bool hidden);

  // Requests from the platform interfaces.
  virtual bool activate();
  virtual std::optional<NodeValue> read(Node& node, const std::string& name);
  virtual bool write(Node& node, const std::string& name, const NodeValue& value);
  virtual bool perform(Node& node, const std::string& action);
  virtual void receive(const KeyEvent& event);

 protected:
  // The root's windows and menu bar are its children of those roles.
  virtual std::vector<NodePtr> windows();
  virtual NodePtr menuBar();
  virtual NodePtr focusedWindow() { return nullptr; }
  virtual void activated() {}
  virtual void hiddenChanged() {}
  virtual void terminating() {}
  // Removes a window (or any child of the root) and everything in it.
  void close(const NodePtr& node);
  // Makes `node` (and later children) part of this application.
  NodePtr own(NodePtr node);

 private:
  friend class SimulatedDesktop;
  SimulatedDesktop& desktop_;
  std::string bundleID_;
  int pid_;
  NodePtr root_;
  bool terminated_ = false;
  bool hidden_ = false;
  bool finishedLaunching_ = false;
};

// An application bundle the workspace knows.
struct Bundle {
  std::string bundleID;
  std::string url;
  Signature signature;
  std::function<void()> start;   // launches the application
  double startDelay = 0.5;       // until the process runs
  double completionDelay = 0.6;  // until the open request completes
};

struct PostedKey {
  int pid = 0;
  KeyEvent event;
};

// A whole simulated desktop on the caller's clock: every request first
// applies what was scheduled up to now. Linked in-process, it is the fake
// the tests drive; security answers fail closed. Used from one thread.
class SimulatedDesktop final : public Desktop, Accessibility, Workspace, CodeSigning, SessionPermissions, EventPoster {
 public:
  // `now` reads the clock; `spend` lets time pass during a blocking request
  // (a virtual clock advances; may be empty).
  explicit SimulatedDesktop(std::function<double()> now, std::function<void(double)> spend = {});
  ~SimulatedDesktop() override;

  Accessibility& accessibility() override { return *this; }
  Workspace& workspace() override { return *this; }
  CodeSigning& codeSigning() override { return *this; }
  SessionPermissions& session() override { return *this; }
  EventPoster& events() override { return *this; }

  // Time.
  double now() const { return now_(); }
  void spend(double seconds);
  void schedule(double delay, std::function<void()> action);
  void advance();

  // Applications.
  template <class App, class... Args>
  std::shared_ptr<App> launch(Args&&... args) {
    auto app = std::make_shared<App>(*this, std::forward<Args>(args)...);
    add(app);
    return app;
  }
  void add(std::shared_ptr<SimApp> app);
  std::shared_ptr<SimApp> app(int pid) const;
  std::vector<std::shared_ptr<SimApp>> apps(const std::string& bundleID) const;
  std::shared_ptr<SimApp> activeApp() const;
  void setActive(const std::shared_ptr<SimApp>& app);
  // The running applications that have been active, the one active last first.
  std::vector<std::shared_ptr<SimApp>> recentApps() const;
  void resignActive(const SimApp& app);
  int nextPid() { return nextPid_++; }
  void install(Bundle bundle);
  std::vector<Bundle>& bundles() { return bundles_; }

  // Session and permissions (a local unlocked session with every permission
  // by default).
  std::optional<ConsoleSession> console = ConsoleSession{false, true};
  bool trusted = true;
  bool postAllowed = true;
  bool promptGrants = false;  // a prompt makes the user allow it
  int trustPrompts = 0;
  int postRequests = 0;

  // Code signing and events.
  bool signingWorks = true;
  bool eventsWork = true;
  std::uint64_t heldModifiers = 0;  // flags new events start with
  std::vector<PostedKey> postedKeys;
  std::vector<MouseEvent> postedMouse;

  // Accessibility.
  Element application(int pid) override;
  Element systemWide() override;
  // A reference to a node, as if read from its application element.
  Element element(const NodePtr& node);
  NodePtr hitTest(Point point);

  // Workspace.
  std::vector<RunningApp> runningApplications(const std::string& bundleID) override;
  std::optional<std::string> applicationURL(const std::string& bundleID) override;
  std::shared_ptr<OpenRequest> openApplication(const std::string& url) override;
  int openRequests = 0;

  // Code signing.
  std::optional<Requirement> compile(const std::string& text) override;
  bool checkRunning(int pid, const Requirement& requirement) override;
  bool checkBundle(const std::string& url, const Requirement& requirement) override;

  // Session.
  std::optional<ConsoleSession> currentSession() override;
  bool accessibilityTrusted(bool prompt) override;
  bool mayPostEvents() override;
  bool requestPostEvents() override;

  // Events.
  std::optional<KeyEvent> keyboardEvent(std::uint16_t keyCode, bool keyDown) override;
  std::optional<MouseEvent> mouseEvent(MouseEventType type, Point location) override;
  void postToProcess(int pid, const KeyEvent& event) override;
  void postToSystem(const MouseEvent& event) override;

 private:
  struct Timer {
    double due;
    std::uint64_t order;
    std::function<void()> action;
  };

  std::function<double()> now_;
  std::function<void(double)> spend_;
  std::vector<Timer> timers_;
  std::uint64_t order_ = 0;
  bool advancing_ = false;
  std::vector<std::shared_ptr<SimApp>> apps_;
  std::weak_ptr<SimApp> active_;
  std::vector<std::weak_ptr<SimApp>> recent_;
  std::vector<Bundle> bundles_;
  NodePtr systemWide_;
  std::optional<Point> mouseDown_;
  int nextPid_ = 400;
};

}  // namespace tools::desktop
