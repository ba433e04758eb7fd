/*
 * Answers Accessibility, workspace, code signing, permission and event requests from in-memory
 * node trees and a list of timers. Callers hold handles to elements, running applications and open
 * requests; most calls first run advance(), which fires the due timers, and element requests then
 * charge their cost to the clock before the owning SimApp reads or acts on the node. Nodes refer
 * to their application weakly, so add() must bind an application's tree before its elements can
 * answer. Which application is active, and the order of its windows, decide what a click hits.
 */
#include "desktop/model/simulated_desktop.hpp"

#include <algorithm>
#include <cmath>

namespace tools::desktop {
namespace {

// The platform's default messaging time-out of an element.
constexpr double defaultTimeout = 6.0;

// An empty `app` is allowed: a tree built in an application's constructor, where no shared pointer
// exists yet, stays unbound until it is adopted again from the root.
void adopt(const NodePtr& node, const std::weak_ptr<SimApp>& app) {
  node->app = app;
  for (const auto& child : node->children) adopt(child, app);
}

// A handle that keeps its node in memory but not the application. Attribute and action requests go
// through request() and fail once the node is killed or the application has terminated.
class ModelElement final : public AXElement {
 public:
  ModelElement(SimulatedDesktop& model, NodePtr node, double timeout)
      : model_(model), node_(std::move(node)), timeout_(timeout) {}

  const NodePtr& node() const { return node_; }

  std::optional<AXValue> attribute(const std::string& name) override {
    auto app = request();
    if (!app) return std::nullopt;
    auto value = app->read(*node_, name);
    if (!value) return std::nullopt;
    return toAX(*value);
  }

  bool setAttribute(const std::string& name, const AXValue& value) override {
    auto app = request();
    if (!app) return false;
    std::optional<NodeValue> converted = fromAX(value);
    return converted && app->write(*node_, name, *converted);
  }

  // A request that gets no answer looks the same as an element without actions: both give an empty
  // list.
  std::vector<std::string> actionNames() override { return request() ? node_->actions : std::vector<std::string>{}; }

  bool performAction(const std::string& action) override {
    auto app = request();
    return app && app->perform(*node_, action);
  }

  // Bypasses request(), so it costs no time and still answers for a killed node or a terminated
  // application as long as the SimApp object exists.
  std::optional<int> processIdentifier() override {
    auto app = node_->app.lock();
    if (!app) return std::nullopt;
    return app->pid();
  }

  void setMessagingTimeout(double seconds) override {
    // Zero and negative values leave the current time-out in place.
    if (seconds > 0) timeout_ = seconds;
  }

  // The element asked limits the answer: for a node bound to an application, a hit in another
  // application gives null, while a node bound to none, such as the system-wide one, accepts any
  // hit. No request cost is charged.
  Element elementAtPosition(Point point) override {
    model_.advance();
    NodePtr hit = model_.hitTest(point);
    if (!hit) return nullptr;
    auto owner = node_->app.lock();
    if (owner && hit->app.lock() != owner) return nullptr;
    return std::make_shared<ModelElement>(model_, hit, timeout_);
  }

  // Reads create new handles each time, so identity is that of the node and not of the handle.
  bool sameAs(const AXElement& other) const override {
    const auto* o = dynamic_cast<const ModelElement*>(&other);
    return o && o->node_ == node_;
  }

 private:
  // Applies the clock, then charges the request's cost; none when the
  // element no longer answers.
  std::shared_ptr<SimApp> request() {
    model_.advance();
    auto app = node_->app.lock();
    if (!app || app->terminated() || !node_->alive) return nullptr;
    // A cost above the time-out counts as no answer: with a readCost of 8 and a time-out of 6, 6
    // seconds are spent and the request fails. A cost of exactly 6 still succeeds.
    if (app->unresponsive || app->readCost > timeout_) {
      model_.spend(timeout_);
      return nullptr;
    }
    model_.spend(app->readCost);
    // The spend callback is the caller's code and may quit the application or close the window, so
    // both are checked again.
    if (app->terminated() || !node_->alive) return nullptr;
    return app;
  }

  // Nodes become new handles that inherit this one's time-out. A null node becomes a null Element,
  // and plain values pass through unchanged.
  AXValue toAX(const NodeValue& v) {
    return std::visit(
        [this](const auto& x) -> AXValue {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, NodePtr>) {
            return Element(x ? std::make_shared<ModelElement>(model_, x, timeout_) : nullptr);
          } else if constexpr (std::is_same_v<T, std::vector<NodePtr>>) {
            ElementList list;
            for (const auto& n : x) list.push_back(std::make_shared<ModelElement>(model_, n, timeout_));
            return list;
          } else {
            return x;
          }
        },
        v);
  }

  // Only ModelElement handles convert back. A null or foreign element, even a single one in a
  // list, rejects the whole value, and setAttribute then returns false.
  static std::optional<NodeValue> fromAX(const AXValue& v) {
    return std::visit(
        [](const auto& x) -> std::optional<NodeValue> {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Element>) {
            const auto* e = dynamic_cast<const ModelElement*>(x.get());
            if (!e) return std::nullopt;
            return NodeValue{e->node()};
          } else if constexpr (std::is_same_v<T, ElementList>) {
            std::vector<NodePtr> nodes;
            for (const auto& el : x) {
              const auto* e = dynamic_cast<const ModelElement*>(el.get());
              if (!e) return std::nullopt;
              nodes.push_back(e->node());
            }
            return NodeValue{nodes};
          } else {
            return NodeValue{x};
          }
        },
        v);
  }

  SimulatedDesktop& model_;
  NodePtr node_;
  double timeout_;
};

// Holds the application strongly, so its pid and bundle identifier stay readable after it quits.
// The state queries advance first, so a caller that polls them sees scheduled changes happen.
class ModelRunningApp final : public RunningApplication {
 public:
  ModelRunningApp(SimulatedDesktop& model, std::shared_ptr<SimApp> app) : model_(model), app_(std::move(app)) {}

  int processIdentifier() const override { return app_->pid(); }
  std::string bundleIdentifier() const override { return app_->bundleID(); }
  bool isActive() override { return model_.advance(), app_->active(); }
  bool isHidden() override { return model_.advance(), app_->hidden(); }
  bool isFinishedLaunching() override { return model_.advance(), app_->finishedLaunching(); }
  bool isTerminated() override { return model_.advance(), app_->terminated(); }

  bool activate() override {
    model_.advance();
    return app_->activate();
  }
  bool hide() override {
    model_.advance();
    if (app_->terminated()) return false;
    app_->setHidden(true);
    return true;
  }
  bool unhide() override {
    model_.advance();
    if (app_->terminated()) return false;
    app_->setHidden(false);
    return true;
  }

 private:
  SimulatedDesktop& model_;
  std::shared_ptr<SimApp> app_;
};

// Shared by the caller and the timers that openApplication schedules. The timers set the two
// flags, and polling completed() is enough to make them fire once the clock has moved on.
class ModelOpenRequest final : public OpenRequest {
 public:
  explicit ModelOpenRequest(SimulatedDesktop& model) : model_(model) {}
  bool completed() override { return model_.advance(), done; }
  bool succeeded() override { return model_.advance(), done && ok; }

  bool done = false;
  bool ok = false;

 private:
  SimulatedDesktop& model_;
};

// A node lacking a position or a size never matches. The right and bottom edges are exclusive: a
// node at x 24 with width 200 covers 24 up to, but not including, 224.
bool contains(const Node& node, Point p) {
  auto pos = node.attributes.find("AXPosition");
  auto size = node.attributes.find("AXSize");
  if (pos == node.attributes.end() || size == node.attributes.end()) return false;
  const auto* o = std::get_if<Point>(&pos->second);
  const auto* s = std::get_if<Size>(&size->second);
  return o && s && p.x >= o->x && p.y >= o->y && p.x < o->x + s->width && p.y < o->y + s->height;
}

// The deepest live element under the point, later siblings on top.
NodePtr deepestAt(const NodePtr& node, Point p) {
  if (!node->alive) return nullptr;
  for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
    if (NodePtr hit = deepestAt(*it, p)) return hit;
  }
  // The children were tried before the node's own frame, so a child that sticks out of its parent,
  // or sits in a group without a frame, can still be hit.
  return contains(*node, p) ? node : nullptr;
}

bool satisfies(const Signature& s, const Requirement& r) {
  return s.valid && s.identifier == r.identifier && s.team == r.team;
}

}  // namespace

NodePtr Node::make(std::string role, std::map<std::string, NodeValue> attributes) {
  auto node = std::make_shared<Node>();
  node->role = std::move(role);
  node->attributes = std::move(attributes);
  return node;
}

// Binds the child's whole subtree to this node's application, so a branch built separately can be
// attached in one call. The parent link needs this node to be held by a shared pointer, as make()
// returns it.
NodePtr Node::add(NodePtr child) {
  child->parent = weak_from_this();
  adopt(child, app);
  children.push_back(child);
  return child;
}

// Handles may still hold these nodes, so they are flagged and not freed.
void Node::kill() {
  alive = false;
  for (const auto& child : children) child->kill();
}

SimApp::SimApp(SimulatedDesktop& desktop, std::string bundleID)
    : desktop_(desktop), bundleID_(std::move(bundleID)), pid_(desktop.nextPid()), root_(Node::make("AXApplication")) {
  // Reads the member because the parameter has been moved from.
  signature.identifier = bundleID_;
}

bool SimApp::active() const { return desktop_.activeApp().get() == this; }

void SimApp::finishLaunching() { finishedLaunching_ = true; }

// The terminating() hook runs while the tree is still alive and terminated() is still false. A
// second call does nothing.
void SimApp::quit() {
  if (terminated_) return;
  terminating();
  terminated_ = true;
  root_->kill();
  desktop_.resignActive(*this);
}

// Hiding the active application leaves none active, as no other one takes its place. Showing it
// again does not make it active. The hook runs only on a real change.
void SimApp::setHidden(bool hidden) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  if (hidden) desktop_.resignActive(*this);
  hiddenChanged();
}

// The order of the root's children is the window order from back to front: hitTest walks this list
// from its end.
std::vector<NodePtr> SimApp::windows() {
  std::vector<NodePtr> list;
  for (const auto& child : root_->children)
    if (child->alive && child->role == "AXWindow") list.push_back(child);
  return list;
}

NodePtr SimApp::menuBar() {
  for (const auto& child : root_->children)
    if (child->alive && child->role == "AXMenuBar") return child;
  return nullptr;
}

// Killing comes first, so handles to the node or to anything inside it stop answering. Only direct
// children of the root are unlinked; a deeper node would be killed but stay in its parent's list.
void SimApp::close(const NodePtr& node) {
  if (!node) return;
  node->kill();
  auto& list = root_->children;
  list.erase(std::remove(list.begin(), list.end(), node), list.end());
}

// Unhides first, and calls activated() only if the application was not active yet. Being active
// already counts as success.
bool SimApp::activate() {
  if (terminated_ || refusesActivation) return false;
  setHidden(false);
  if (!active()) {
    desktop_.setActive(shared_from_this());
    activated();
  }
  return true;
}

NodePtr SimApp::own(NodePtr node) {
  adopt(node, weak_from_this());
  return node;
}

// Role, children and parent come from the tree, and the root's windows, menu bar, focused window
// and frontmost state are computed, so entries stored under those names in `attributes` are not
// consulted there. An absent window or menu bar reads like an unknown attribute.
std::optional<NodeValue> SimApp::read(Node& node, const std::string& name) {
  if (name == "AXRole") return node.role;
  if (name == "AXChildren") return node.children;
  if (name == "AXParent") {
    if (auto parent = node.parent.lock()) return parent;
    return std::nullopt;
  }
  if (&node == root_.get()) {
    if (name == "AXWindows") return windows();
    if (name == "AXMenuBar") {
      if (auto bar = menuBar()) return bar;
      return std::nullopt;
    }
    if (name == "AXFocusedWindow") {
      if (auto window = focusedWindow()) return window;
      return std::nullopt;
    }
    if (name == "AXFrontmost") return active() ? 1.0 : 0.0;
  }
  auto it = node.attributes.find(name);
  if (it == node.attributes.end()) return std::nullopt;
  return it->second;
}

bool SimApp::write(Node&, const std::string&, const NodeValue&) { return false; }

// The action must also be listed on the node: one with a press callback but no listed "AXPress"
// reacts to a click and not to this request.
bool SimApp::perform(Node& node, const std::string& action) {
  if (action != "AXPress") return false;
  if (std::find(node.actions.begin(), node.actions.end(), action) == node.actions.end()) return false;
  return node.press && node.press();
}

void SimApp::receive(const KeyEvent&) {}

SimulatedDesktop::SimulatedDesktop(std::function<double()> now, std::function<void(double)> spend)
    : now_(std::move(now)), spend_(std::move(spend)), systemWide_(Node::make("AXSystemWide")) {}

SimulatedDesktop::~SimulatedDesktop() = default;

void SimulatedDesktop::spend(double seconds) {
  if (seconds > 0 && spend_) spend_(seconds);
}

// A negative delay counts as zero. The order number breaks ties, so actions due at the same time
// run in the order they were scheduled.
void SimulatedDesktop::schedule(double delay, std::function<void()> action) {
  timers_.push_back(Timer{now() + std::max(0.0, delay), order_++, std::move(action)});
}

// Runs due timers one by one, earliest first, and reads the clock and the list anew each round,
// since an action may schedule more or let time pass. With timers due at 0.5, 0.3 and 0.3 and the
// clock at 1, both at 0.3 run before the one at 0.5. A call made from inside an action returns at
// once, so timer actions do not nest.
void SimulatedDesktop::advance() {
  if (advancing_) return;
  advancing_ = true;
  for (;;) {
    const double t = now();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->due <= t &&
          (due == timers_.end() || it->due < due->due || (it->due == due->due && it->order < due->order)))
        due = it;
    }
    if (due == timers_.end()) break;
    // Taken out of the list before it runs, because the action may call schedule(), which can
    // reallocate the list and invalidate `due`.
    auto action = std::move(due->action);
    timers_.erase(due);
    action();
  }
  advancing_ = false;
}

void SimulatedDesktop::add(std::shared_ptr<SimApp> app) {
  app->own(app->root_);
  apps_.push_back(std::move(app));
}

// Finds terminated applications too, so callers check terminated() themselves; apps() leaves them
// out.
std::shared_ptr<SimApp> SimulatedDesktop::app(int pid) const {
  for (const auto& a : apps_)
    if (a->pid() == pid) return a;
  return nullptr;
}

std::vector<std::shared_ptr<SimApp>> SimulatedDesktop::apps(const std::string& bundleID) const {
  std::vector<std::shared_ptr<SimApp>> found;
  for (const auto& a : apps_)
    if (a->bundleID() == bundleID && !a->terminated()) found.push_back(a);
  return found;
}

std::shared_ptr<SimApp> SimulatedDesktop::activeApp() const { return active_.lock(); }

// Drops the application's earlier entry before putting it in front, so it is listed once:
// activating A, B and A again leaves A, B. A null `app` clears the active application and adds
// nothing.
void SimulatedDesktop::setActive(const std::shared_ptr<SimApp>& app) {
  active_ = app;
  std::erase_if(recent_, [&](const std::weak_ptr<SimApp>& w) { return w.expired() || w.lock() == app; });
  if (app) recent_.insert(recent_.begin(), app);
}

std::vector<std::shared_ptr<SimApp>> SimulatedDesktop::recentApps() const {
  std::vector<std::shared_ptr<SimApp>> list;
  for (const auto& weak : recent_)
    if (auto a = weak.lock(); a && !a->terminated()) list.push_back(a);
  return list;
}

// Does nothing for an application in the background, so hiding or quitting one leaves the active
// application alone.
void SimulatedDesktop::resignActive(const SimApp& app) {
  if (active_.lock().get() == &app) active_.reset();
}

void SimulatedDesktop::install(Bundle bundle) { bundles_.push_back(std::move(bundle)); }

Element SimulatedDesktop::application(int pid) {
  advance();
  auto a = app(pid);
  // A process nobody knows gets an element that never answers.
  NodePtr node = a ? a->root() : Node::make("AXApplication");
  if (!a) node->alive = false;
  return std::make_shared<ModelElement>(*this, node, defaultTimeout);
}

Element SimulatedDesktop::element(const NodePtr& node) {
  return std::make_shared<ModelElement>(*this, node, defaultTimeout);
}

Element SimulatedDesktop::systemWide() { return std::make_shared<ModelElement>(*this, systemWide_, defaultTimeout); }

// Only the active application can be hit; a window of any other gives null even if it lies under
// the point. Due timers are not run here: elementAtPosition and postToSystem do that first.
NodePtr SimulatedDesktop::hitTest(Point point) {
  auto front = activeApp();
  if (!front || front->terminated() || front->hidden()) return nullptr;
  auto windows = front->windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (NodePtr hit = deepestAt(*it, point)) return hit;
  }
  return nullptr;
}

std::vector<RunningApp> SimulatedDesktop::runningApplications(const std::string& bundleID) {
  advance();
  std::vector<RunningApp> list;
  for (const auto& a : apps(bundleID)) list.push_back(std::make_shared<ModelRunningApp>(*this, a));
  return list;
}

std::optional<std::string> SimulatedDesktop::applicationURL(const std::string& bundleID) {
  advance();
  for (const auto& b : bundles_)
    if (b.bundleID == bundleID) return b.url;
  return std::nullopt;
}

// Returns at once and leaves the work to timers. With the default delays the application starts
// after 0.5 seconds and the request completes after 0.6. It succeeds only if a process with the
// bundle ID is running at that moment. An unknown URL completes after 0.05 seconds without
// success.
std::shared_ptr<OpenRequest> SimulatedDesktop::openApplication(const std::string& url) {
  advance();
  ++openRequests;
  auto request = std::make_shared<ModelOpenRequest>(*this);
  auto bundle = std::find_if(bundles_.begin(), bundles_.end(), [&](const Bundle& b) { return b.url == url; });
  if (bundle == bundles_.end()) {
    schedule(0.05, [request] { request->done = true; });
    return request;
  }
  // Copied because `bundles_` may change before the timer fires, which could leave `bundle`
  // dangling.
  const std::string id = bundle->bundleID;
  auto start = bundle->start;
  schedule(bundle->startDelay, [this, id, start] {
    auto running = apps(id);
    // Checked when the timer fires and not at the request, so the second of two quick requests
    // activates the process the first one launched.
    if (!running.empty()) {
      running.front()->activate();
    } else if (start) {
      start();
    }
  });
  schedule(bundle->completionDelay, [this, request, id] {
    request->done = true;
    request->ok = !apps(id).empty();
  });
  return request;
}

// With signingWorks off, no text compiles and both checks below answer false whatever the
// signature says.
std::optional<Requirement> SimulatedDesktop::compile(const std::string& text) {
  if (!signingWorks) return std::nullopt;
  return parseRequirement(text);
}

// An unknown pid and a terminated process fail like a wrong signature.
bool SimulatedDesktop::checkRunning(int pid, const Requirement& requirement) {
  advance();
  auto a = app(pid);
  return signingWorks && a && !a->terminated() && satisfies(a->signature, requirement);
}

bool SimulatedDesktop::checkBundle(const std::string& url, const Requirement& requirement) {
  if (!signingWorks) return false;
  for (const auto& b : bundles_)
    if (b.url == url) return satisfies(b.signature, requirement);
  return false;
}

std::optional<ConsoleSession> SimulatedDesktop::currentSession() { return console; }

// Returns the state from before the prompt: with promptGrants set, the call that prompts still
// returns false and the next one returns true.
bool SimulatedDesktop::accessibilityTrusted(bool prompt) {
  const bool was = trusted;
  if (prompt && !trusted) {
    ++trustPrompts;
    if (promptGrants) trusted = true;
  }
  return was;
}

bool SimulatedDesktop::mayPostEvents() { return postAllowed; }

// Reports the state after the prompt, unlike accessibilityTrusted, so a request that is granted
// returns true at once.
bool SimulatedDesktop::requestPostEvents() {
  ++postRequests;
  if (promptGrants) postAllowed = true;
  return postAllowed;
}

std::optional<KeyEvent> SimulatedDesktop::keyboardEvent(std::uint16_t keyCode, bool keyDown) {
  if (!eventsWork) return std::nullopt;
  return KeyEvent{keyCode, keyDown, heldModifiers, {}};
}

std::optional<MouseEvent> SimulatedDesktop::mouseEvent(MouseEventType type, Point location) {
  if (!eventsWork) return std::nullopt;
  // The click count starts at 0 and postToSystem presses only on 1, so the caller has to set it on
  // the release event.
  return MouseEvent{type, location, heldModifiers, 0};
}

// The event is recorded even if no running process gets it. The receiver need not be the active
// application.
void SimulatedDesktop::postToProcess(int pid, const KeyEvent& event) {
  advance();
  postedKeys.push_back(PostedKey{pid, event});
  auto a = app(pid);
  if (a && !a->terminated()) a->receive(event);
}

void SimulatedDesktop::postToSystem(const MouseEvent& event) {
  advance();
  postedMouse.push_back(event);
  if (event.type == MouseEventType::leftDown) {
    mouseDown_ = event.location;
    return;
  }
  // Any type other than leftDown gets here and acts as the release, which must lie within 1 of the
  // press on each axis: after a press at (100, 100), (101, 100) clicks and (102, 100) does not.
  if (!mouseDown_ || std::abs(mouseDown_->x - event.location.x) > 1 || std::abs(mouseDown_->y - event.location.y) > 1)
    return;
  mouseDown_.reset();
  NodePtr hit = hitTest(event.location);
  // The topmost node takes the click; if it has no press callback, nothing beneath it is tried.
  if (hit && hit->press && event.clickCount == 1) hit->press();
}

}  // namespace tools::desktop
