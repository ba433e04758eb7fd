#include "platform/stand_in_client.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/run_loop.hpp"
#include "platform/desktop_protocol.hpp"

namespace valtric::platform {

using nlohmann::json;
namespace wire = protocol;

namespace {

constexpr int replyTimeoutMs = 10000;
constexpr double greetingPoll = 0.02;  // seconds between looks at the greeting's deadline
constexpr double eventPoll = 0.02;     // seconds between event polls while windows or hot keys live

}  // namespace

class RemoteWindow;
class RemoteHotKey;

// The one connection to the server, shared by every reference read through it.
class StandInLink : public std::enable_shared_from_this<StandInLink> {
 public:
  explicit StandInLink(int fd) : fd_(fd) {}
  ~StandInLink() {
    if (timer_) base::mainLoop().cancel(timer_);
    close(fd_);
  }

  // The reply's value; none when the server refused or is gone.
  std::optional<json> call(json request) {
    if (!submit(std::move(request))) return die();
    std::optional<json> value;
    while (!takeReply(value)) {
      if (dead_) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, replyTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || !readMore()) return die();
    }
    return value;
  }

  // The server's greeting, waited for on the main run loop so that its signal handlers keep
  // working: none when it does not come within `limit` seconds or `giveUp` says so first. A
  // link without one is dead.
  std::optional<json> greet(double limit, const std::function<bool()>& giveUp) {
    if (!submit({{"op", wire::op::hello}})) return die();
    base::RunLoop& loop = base::mainLoop();
    bool readable = false;
    const base::RunLoop::Id watch =
        loop.watch(fd_, base::RunLoop::readable, [&readable](unsigned) { readable = true; });
    const double deadline = loop.clock().now() + limit;
    std::optional<json> value;
    bool answered = false;
    while (!dead_ && !(answered = takeReply(value))) {
      if (readable) {
        readable = false;
        if (!readMore()) die();
      } else if ((giveUp && giveUp()) || loop.clock().now() >= deadline) {
        die();
      } else {
        loop.runFor(std::min(greetingPoll, deadline - loop.clock().now()));
      }
    }
    loop.cancel(watch);
    if (!answered) return std::nullopt;
    return value;
  }

  bool truth(json request) {
    auto v = call(std::move(request));
    return v && v->is_boolean() && v->get<bool>();
  }

  void release(wire::ElementID id) {
    if (!dead_ && released_.size() < 4096) released_.push_back(id);
  }

  Element element(wire::ElementID id);
  Element element(const std::optional<json>& v) {
    if (!v || !v->is_number_unsigned()) return nullptr;
    return element(v->get<wire::ElementID>());
  }

  void watch(std::uint64_t id, RemoteWindow* w) {
    windows_[id] = w;
    pollEvents();
  }
  void unwatch(std::uint64_t id) {
    windows_.erase(id);
    pollEvents();
  }
  void watch(std::uint64_t id, RemoteHotKey* k) {
    hotKeys_[id] = k;
    pollEvents();
  }
  void unwatchKey(std::uint64_t id) {
    hotKeys_.erase(id);
    pollEvents();
  }

 private:
  std::nullopt_t die() {
    dead_ = true;
    return std::nullopt;
  }

  // Sends one request line; false when the link is gone.
  bool submit(json request) {
    if (dead_) return false;
    if (!released_.empty()) {
      request["release"] = std::move(released_);
      released_ = json::array();
    }
    std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    return send(line);
  }

  // Takes the next whole reply line: true with its value (none when refused, or when the line
  // broke the link); false while none has arrived.
  bool takeReply(std::optional<json>& value) {
    auto reply = in_.next();
    if (!reply) {
      if (in_.overflowed()) die();
      return dead_;
    }
    auto message = wire::parse(*reply);
    if (!message) {
      die();
      return true;
    }
    auto ok = message->find("ok");
    value = ok == message->end() ? std::nullopt : std::optional<json>(*ok);
    return true;
  }

  // Reads what has arrived; false at the end of the stream or a failure.
  bool readMore() {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      in_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Polls for events while someone listens for them.
  void pollEvents() {
    const bool wanted = !windows_.empty() || !hotKeys_.empty();
    if (wanted && !timer_) {
      std::weak_ptr<StandInLink> weak = weak_from_this();
      timer_ = base::mainLoop().addTimer(
          eventPoll,
          [weak] {
            if (auto link = weak.lock()) link->dispatch();
          },
          eventPoll);
    } else if (!wanted && timer_) {
      base::mainLoop().cancel(timer_);
      timer_ = 0;
    }
  }

  void dispatch();

  int fd_;
  bool dead_ = false;
  wire::LineBuffer in_;
  json released_ = json::array();
  std::map<std::uint64_t, RemoteWindow*> windows_;
  std::map<std::uint64_t, RemoteHotKey*> hotKeys_;
  base::RunLoop::Id timer_ = 0;
};

namespace {

class RemoteElement final : public AXElement {
 public:
  RemoteElement(std::shared_ptr<StandInLink> link, wire::ElementID id) : link_(std::move(link)), id_(id) {}
  ~RemoteElement() override { link_->release(id_); }

  std::optional<AXValue> attribute(const std::string& name) override {
    auto v = link_->call({{"op", wire::op::attribute}, {"e", id_}, {"name", name}});
    if (!v || v->is_null()) return std::nullopt;
    return wire::decode(*v, [this](wire::ElementID id) { return link_->element(id); });
  }

  bool setAttribute(const std::string& name, const AXValue& value) override {
    bool foreign = false;
    json encoded = wire::encode(value, [&](const Element& e) -> wire::ElementID {
      const auto* remote = dynamic_cast<const RemoteElement*>(e.get());
      if (!remote) foreign = true;
      return remote ? remote->id_ : 0;
    });
    if (foreign) return false;
    return link_->truth({{"op", wire::op::setAttribute}, {"e", id_}, {"name", name}, {"value", encoded}});
  }

  std::vector<std::string> actionNames() override {
    auto v = link_->call({{"op", wire::op::actions}, {"e", id_}});
    std::vector<std::string> names;
    if (!v || !v->is_array()) return names;
    for (const auto& n : *v)
      if (n.is_string() && names.size() < 64) names.push_back(n.get<std::string>());
    return names;
  }

  bool performAction(const std::string& action) override {
    return link_->truth({{"op", wire::op::perform}, {"e", id_}, {"action", action}});
  }

  std::optional<int> processIdentifier() override {
    auto v = link_->call({{"op", wire::op::pid}, {"e", id_}});
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<int>();
  }

  void setMessagingTimeout(double seconds) override {
    link_->call({{"op", wire::op::timeout}, {"e", id_}, {"seconds", seconds}});
  }

  Element elementAtPosition(Point point) override {
    return link_->element(link_->call({{"op", wire::op::hit}, {"e", id_}, {"at", wire::encode(point)}}));
  }

  bool sameAs(const AXElement& other) const override {
    const auto* o = dynamic_cast<const RemoteElement*>(&other);
    if (!o) return false;
    if (o->id_ == id_) return true;
    return link_->truth({{"op", wire::op::same}, {"a", id_}, {"b", o->id_}});
  }

 private:
  std::shared_ptr<StandInLink> link_;
  wire::ElementID id_;
};

class RemoteApp final : public RunningApplication {
 public:
  RemoteApp(std::shared_ptr<StandInLink> link, wire::AppEntry entry)
      : link_(std::move(link)), id_(entry.app), pid_(entry.pid), bundle_(std::move(entry.bundle)) {}

  int processIdentifier() const override { return pid_; }
  std::string bundleIdentifier() const override { return bundle_; }
  bool isActive() override { return ask(wire::AppState::active); }
  bool isHidden() override { return ask(wire::AppState::hidden); }
  bool isFinishedLaunching() override { return ask(wire::AppState::finished); }
  // A desktop that went away takes its applications with it.
  bool isTerminated() override {
    auto v = link_->call({{"op", wire::op::appState}, {"app", id_}, {"what", wire::AppState::terminated}});
    return !v || !v->is_boolean() || v->get<bool>();
  }
  bool activate() override { return ask(wire::AppState::activate); }
  bool hide() override { return ask(wire::AppState::hide); }
  bool unhide() override { return ask(wire::AppState::unhide); }

 private:
  bool ask(const char* what) { return link_->truth({{"op", wire::op::appState}, {"app", id_}, {"what", what}}); }

  std::shared_ptr<StandInLink> link_;
  std::uint64_t id_;
  int pid_;
  std::string bundle_;
};

class RemoteOpen final : public OpenRequest {
 public:
  RemoteOpen(std::shared_ptr<StandInLink> link, std::optional<std::uint64_t> id) : link_(std::move(link)), id_(id) {}
  bool completed() override { return state(&wire::OpenState::completed, true); }
  bool succeeded() override { return state(&wire::OpenState::succeeded, false); }

 private:
  bool state(bool wire::OpenState::*field, bool whenGone) {
    if (!id_) return whenGone;
    auto v = link_->call({{"op", wire::op::openState}, {"request", *id_}});
    auto state = v ? wire::decodeOpenState(*v) : std::nullopt;
    return state ? (*state).*field : whenGone;
  }

  std::shared_ptr<StandInLink> link_;
  std::optional<std::uint64_t> id_;
};

}  // namespace

Element StandInLink::element(wire::ElementID id) { return std::make_shared<RemoteElement>(shared_from_this(), id); }

class RemoteWindow final : public Window {
 public:
  RemoteWindow(std::shared_ptr<StandInLink> link, std::uint64_t id) : link_(std::move(link)), id_(id) {
    link_->watch(id_, this);
  }
  ~RemoteWindow() override {
    link_->unwatch(id_);
    link_->call({{"op", wire::op::closeWindow}, {"w", id_}});
  }

  std::optional<Rect> frame() override {
    auto v = link_->call({{"op", wire::op::frame}, {"w", id_}});
    return v ? wire::decodeRect(*v) : std::nullopt;
  }
  void setFrame(const Rect& frame) override {
    link_->call({{"op", wire::op::setFrame}, {"w", id_}, {"frame", wire::encode(frame)}});
  }
  void orderFront(bool key, const std::string& focus) override {
    link_->call({{"op", wire::op::front}, {"w", id_}, {"key", key}, {"focus", focus}});
  }
  void orderOut() override { link_->call({{"op", wire::op::out}, {"w", id_}}); }
  bool isKey() override { return link_->truth({{"op", wire::op::isKey}, {"w", id_}}); }
  std::optional<std::string> text(const std::string& item) override {
    auto v = link_->call({{"op", wire::op::text}, {"w", id_}, {"item", item}});
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  bool setText(const std::string& item, const std::string& text) override {
    return link_->truth({{"op", wire::op::setText}, {"w", id_}, {"item", item}, {"text", text}});
  }
  bool insertText(const std::string& item, const std::string& text) override {
    return link_->truth({{"op", wire::op::insert}, {"w", id_}, {"item", item}, {"text", text}});
  }
  void setHidden(const std::string& item, bool hidden) override {
    link_->call({{"op", wire::op::hideItem}, {"w", id_}, {"item", item}, {"hidden", hidden}});
  }

 private:
  std::shared_ptr<StandInLink> link_;
  std::uint64_t id_;
};

class RemoteHotKey final : public HotKey {
 public:
  RemoteHotKey(std::shared_ptr<StandInLink> link, std::uint64_t id) : link_(std::move(link)), id_(id) {
    link_->watch(id_, this);
  }
  ~RemoteHotKey() override {
    link_->unwatchKey(id_);
    link_->call({{"op", wire::op::releaseHotKey}, {"hotKey", id_}});
  }

 private:
  std::shared_ptr<StandInLink> link_;
  std::uint64_t id_;
};

void StandInLink::dispatch() {
  auto v = call({{"op", wire::op::events}});
  if (!v || !v->is_array()) return;
  auto self = shared_from_this();
  for (const auto& e : *v) {
    auto notice = wire::decodeNotice(e);
    if (!notice) continue;
    if (const auto* press = std::get_if<wire::HotKeyPress>(&*notice)) {
      auto it = hotKeys_.find(press->hotKey);
      if (it == hotKeys_.end() || !it->second->onPressed) continue;
      auto handler = it->second->onPressed;
      handler(press->signature, press->id);
      continue;
    }
    const auto& window = std::get<wire::WindowNotice>(*notice);
    auto it = windows_.find(window.window);
    if (it == windows_.end() || !it->second->onEvent) continue;
    auto handler = it->second->onEvent;
    handler(window.event);
  }
}

class StandInClient::Services final : public Accessibility,
                                      public Workspace,
                                      public CodeSigning,
                                      public SessionPermissions,
                                      public EventPoster {
 public:
  explicit Services(std::shared_ptr<StandInLink> link) : link_(std::move(link)) {}

  Element application(int pid) override {
    return link_->element(link_->call({{"op", wire::op::application}, {"pid", pid}}));
  }
  Element systemWide() override { return link_->element(link_->call({{"op", wire::op::systemWide}})); }

  std::vector<RunningApp> runningApplications(const std::string& bundleID) override {
    std::vector<RunningApp> list;
    auto v = link_->call({{"op", wire::op::running}, {"bundle", bundleID}});
    if (!v || !v->is_array()) return list;
    for (const auto& a : *v) {
      auto entry = wire::decodeAppEntry(a);
      if (!entry || list.size() >= 64) continue;
      list.push_back(std::make_shared<RemoteApp>(link_, *entry));
    }
    return list;
  }

  std::optional<std::string> applicationURL(const std::string& bundleID) override {
    auto v = link_->call({{"op", wire::op::appURL}, {"bundle", bundleID}});
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }

  std::shared_ptr<OpenRequest> openApplication(const std::string& url) override {
    auto v = link_->call({{"op", wire::op::open}, {"url", url}});
    std::optional<std::uint64_t> id;
    if (v && v->is_number_unsigned()) id = v->get<std::uint64_t>();
    return std::make_shared<RemoteOpen>(link_, id);
  }

  std::optional<Requirement> compile(const std::string& text) override {
    auto v = link_->call({{"op", wire::op::compile}, {"text", text}});
    if (!v) return std::nullopt;
    return wire::decodeRequirement(*v);
  }
  bool checkRunning(int pid, const Requirement& r) override {
    json request = wire::encode(r);
    request.update({{"op", wire::op::checkRunning}, {"pid", pid}});
    return link_->truth(std::move(request));
  }
  bool checkBundle(const std::string& url, const Requirement& r) override {
    json request = wire::encode(r);
    request.update({{"op", wire::op::checkBundle}, {"url", url}});
    return link_->truth(std::move(request));
  }

  std::optional<ConsoleSession> currentSession() override {
    auto v = link_->call({{"op", wire::op::session}});
    if (!v || !v->is_object()) return std::nullopt;
    return wire::decodeSession(*v);
  }
  bool accessibilityTrusted(bool prompt) override {
    return link_->truth({{"op", wire::op::trusted}, {"prompt", prompt}});
  }
  bool mayPostEvents() override { return link_->truth({{"op", wire::op::mayPost}}); }
  bool requestPostEvents() override { return link_->truth({{"op", wire::op::requestPost}}); }

  std::optional<KeyEvent> keyboardEvent(std::uint16_t keyCode, bool keyDown) override {
    auto v = link_->call({{"op", wire::op::keyEvent}, {"code", keyCode}, {"down", keyDown}});
    return v ? wire::decodeKeyEvent(*v) : std::nullopt;
  }
  std::optional<MouseEvent> mouseEvent(MouseEventType type, Point location) override {
    auto v = link_->call(
        {{"op", wire::op::mouseEvent}, {"type", wire::mouseTypeName(type)}, {"at", wire::encode(location)}});
    return v ? wire::decodeMouseEvent(*v) : std::nullopt;
  }
  void postToProcess(int pid, const KeyEvent& e) override {
    link_->call({{"op", wire::op::postKey}, {"pid", pid}, {"event", wire::encode(e)}});
  }
  void postToSystem(const MouseEvent& e) override {
    link_->call({{"op", wire::op::postMouse}, {"event", wire::encode(e)}});
  }

 private:
  std::shared_ptr<StandInLink> link_;
};

StandInClient::StandInClient(std::shared_ptr<StandInLink> link)
    : link_(std::move(link)), services_(std::make_unique<Services>(link_)) {}

StandInClient::~StandInClient() = default;

std::unique_ptr<StandInClient> StandInClient::connect(const std::filesystem::path& path, double limit,
                                                      const std::function<bool()>& giveUp) {
  const std::string s = path.string();
  sockaddr_un a{};
  if (s.size() >= sizeof a.sun_path) return nullptr;
  a.sun_family = AF_UNIX;
  s.copy(a.sun_path, s.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return nullptr;
  }
  auto link = std::make_shared<StandInLink>(fd);
  auto hello = link->greet(limit, giveUp);
  if (!hello || *hello != wire::version) return nullptr;
  return std::unique_ptr<StandInClient>(new StandInClient(std::move(link)));
}

Accessibility& StandInClient::accessibility() { return *services_; }
Workspace& StandInClient::workspace() { return *services_; }
CodeSigning& StandInClient::codeSigning() { return *services_; }
SessionPermissions& StandInClient::session() { return *services_; }
EventPoster& StandInClient::events() { return *services_; }

std::vector<Screen> StandInClient::screens() {
  std::vector<Screen> list;
  auto v = link_->call({{"op", wire::op::screens}});
  if (!v || !v->is_array()) return list;
  for (const auto& s : *v) {
    auto screen = wire::decodeScreen(s);
    if (screen && list.size() < 16) list.push_back(*screen);
  }
  return list;
}

std::optional<Point> StandInClient::mouseLocation() {
  auto v = link_->call({{"op", wire::op::mouse}});
  return v ? wire::decodePoint(*v) : std::nullopt;
}

void StandInClient::becomeAccessory() { link_->call({{"op", wire::op::accessory}}); }

RunningApp StandInClient::frontmostApplication() {
  auto v = link_->call({{"op", wire::op::frontmost}});
  auto entry = v ? wire::decodeAppEntry(*v) : std::nullopt;
  if (!entry) return nullptr;
  return std::make_shared<RemoteApp>(link_, *entry);
}

std::unique_ptr<Window> StandInClient::open(const WindowSpec& layout) {
  auto v = link_->call({{"op", wire::op::window}, {"layout", wire::encode(layout)}});
  if (!v || !v->is_number_unsigned()) return nullptr;
  return std::make_unique<RemoteWindow>(link_, v->get<std::uint64_t>());
}

std::unique_ptr<HotKey> StandInClient::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                      std::uint32_t signature, std::uint32_t id, bool exclusive) {
  auto v = link_->call({{"op", wire::op::hotKey},
                        {"code", keyCode},
                        {"modifiers", modifiers},
                        {"signature", signature},
                        {"id", id},
                        {"exclusive", exclusive}});
  if (!v || !v->is_number_unsigned()) return nullptr;
  return std::make_unique<RemoteHotKey>(link_, v->get<std::uint64_t>());
}

bool useStandInDesktop(double limit, const std::function<bool()>& giveUp) {
  if (&currentDesktop() != &absentDesktop()) return false;
  std::filesystem::path path;
  try {
    path = protocol::socketPath();
  } catch (const std::exception&) {
    return false;
  }
  // Kept for the life of the process (never destroyed): references read
  // through it may live until exit.
  static StandInClient* kept = nullptr;
  StandInClient* client = StandInClient::connect(path, limit, giveUp).release();
  if (!client) return false;
  kept = client;
  useDesktop(kept);
  useWindowHost(kept);
  return true;
}

}  // namespace valtric::platform
