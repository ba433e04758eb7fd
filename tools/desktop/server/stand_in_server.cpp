#include "desktop/server/stand_in_server.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace valtric::desktop {
namespace {

using nlohmann::json;
namespace wire = platform::protocol;

constexpr std::size_t kMaxObjects = 200000;  // references one process may hold
constexpr std::size_t kMaxEvents = 1000;     // events waiting for one process
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kMaxOutput = 16u << 20;

sockaddr_un address(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof a.sun_path) throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path");
  s.copy(a.sun_path, s.size());
  return a;
}

}  // namespace

bool StandInServer::answering(const std::filesystem::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto a = address(path);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

namespace {

json keyEvent(const KeyEvent& e) {
  return {{"code", e.keyCode}, {"down", e.keyDown}, {"flags", e.flags}, {"text", utf8(e.text)}};
}

std::optional<KeyEvent> keyEvent(const json& v) {
  auto code = wire::number(v, "code");
  auto down = wire::flag(v, "down");
  auto flags = wire::id(v, "flags");
  auto text = wire::text(v, "text");
  if (!code || *code < 0 || *code > 0xffff || !down || !flags || !text) return std::nullopt;
  return KeyEvent{static_cast<std::uint16_t>(*code), *down, *flags, utf16(*text)};
}

json mouseEvent(const MouseEvent& e) {
  return {{"type", e.type == MouseEventType::leftDown ? "down" : "up"},
          {"at", wire::encode(e.location)},
          {"flags", e.flags},
          {"clicks", e.clickCount}};
}

std::optional<MouseEvent> mouseEvent(const json& v) {
  auto type = wire::text(v, "type");
  auto flags = wire::id(v, "flags");
  auto clicks = wire::number(v, "clicks");
  auto at = v.is_object() && v.contains("at") ? wire::decodePoint(v["at"]) : std::nullopt;
  if (!type || (*type != "down" && *type != "up") || !flags || !clicks || !at) return std::nullopt;
  return MouseEvent{*type == "down" ? MouseEventType::leftDown : MouseEventType::leftUp, *at, *flags,
                    static_cast<std::int64_t>(*clicks)};
}

const char* kindName(WindowEvent::Kind kind) {
  switch (kind) {
    case WindowEvent::Kind::command:
      return "command";
    case WindowEvent::Kind::pressed:
      return "pressed";
    case WindowEvent::Kind::textChanged:
      return "textChanged";
    case WindowEvent::Kind::closed:
      return "closed";
    case WindowEvent::Kind::becameKey:
      return "becameKey";
    case WindowEvent::Kind::resignedKey:
      return "resignedKey";
  }
  return "pressed";
}

struct BadRequest {
  const char* why;
};

}  // namespace

class StandInServer::Connection {
 public:
  Connection(StandIn& standIn, int fd) : standIn_(standIn), model_(standIn.model()), fd_(fd) {}

  ~Connection() {
    for (auto& [client, board] : hotKeys_) standIn_.hotKeys().remove(board);
    if (windows_) {
      windows_->onEvent = nullptr;
      windows_->quit();
    }
    close(fd_);
  }

  int fd() const { return fd_; }

  // Reads what arrived and answers every whole request; false when the
  // process went away or broke the protocol.
  bool readable() {
    char buffer[65536];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    in_.append(buffer, static_cast<std::size_t>(n));
    while (auto line = in_.next()) {
      auto request = wire::parse(*line);
      if (!request) return false;
      json reply;
      try {
        reply = {{"ok", handle(*request)}};
      } catch (const BadRequest& bad) {
        reply = {{"error", bad.why}};
      }
      out_ += reply.dump(-1, ' ', false, json::error_handler_t::replace);
      out_ += '\n';
      if (out_.size() > kMaxOutput) return false;
    }
    if (in_.overflowed()) return false;
    return flush();
  }

 private:
  bool flush() {
    while (!out_.empty()) {
      ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd p{fd_, POLLOUT, 0};
          if (poll(&p, 1, 1000) <= 0) return false;
          continue;
        }
        return false;
      }
      out_.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }

  template <class T>
  static T need(std::optional<T> v) {
    if (!v) throw BadRequest{"malformed request"};
    return *v;
  }

  wire::ElementID remember(const Element& e) {
    if (!e || elements_.size() >= kMaxObjects) return 0;
    const auto id = next_++;
    elements_[id] = e;
    return id;
  }

  json elementID(const Element& e) {
    auto id = remember(e);
    return id ? json(id) : json(nullptr);
  }

  Element element(const json& request, const char* key = "e") {
    auto it = elements_.find(need(wire::id(request, key)));
    if (it == elements_.end()) throw BadRequest{"unknown element"};
    return it->second;
  }

  Element lookup(wire::ElementID id) {
    auto it = elements_.find(id);
    return it == elements_.end() ? nullptr : it->second;
  }

  RunningApp app(const json& request) {
    auto it = apps_.find(need(wire::id(request, "app")));
    if (it == apps_.end()) throw BadRequest{"unknown application"};
    return it->second;
  }

  WindowApp& windows() {
    if (!windows_) {
      windows_ = standIn_.addWindowApp();
      windows_->onEvent = [this](WindowApp::WindowID window, const WindowEvent& e) {
        queue({{"window", window},
               {"kind", kindName(e.kind)},
               {"item", e.item},
               {"command", e.command},
               {"flags", e.flags}});
      };
    }
    return *windows_;
  }

  WindowApp::WindowID window(const json& request) {
    auto id = need(wire::id(request, "w"));
    if (!windows_ || !windows_->frame(id)) throw BadRequest{"unknown window"};
    return id;
  }

  void queue(json event) {
    if (events_.size() < kMaxEvents) events_.push_back(std::move(event));
  }

  static std::optional<Requirement> requirement(const json& request) {
    auto identifier = wire::text(request, "identifier");
    auto team = wire::text(request, "team");
    if (!identifier || !team) return std::nullopt;
    return Requirement{*identifier, *team};
  }

  json handle(const json& r) {
    if (auto it = r.find("release"); it != r.end() && it->is_array()) {
      for (const auto& id : *it)
        if (id.is_number_unsigned()) elements_.erase(id.get<wire::ElementID>());
    }
    model_.advance();
    const std::string op = need(wire::text(r, "op"));
    auto encodeValue = [this](const AXValue& v) {
      return wire::encode(v, [this](const Element& e) { return remember(e); });
    };

    if (op == "hello") return wire::version;
    // Session and permissions.
    if (op == "session") {
      auto s = model_.currentSession();
      if (!s) return nullptr;
      json o = json::object();
      if (s->screenIsLocked) o["locked"] = *s->screenIsLocked;
      if (s->onConsole) o["console"] = *s->onConsole;
      return o;
    }
    if (op == "trusted") return model_.accessibilityTrusted(need(wire::flag(r, "prompt")));
    if (op == "mayPost") return model_.mayPostEvents();
    if (op == "requestPost") return model_.requestPostEvents();
    // Accessibility.
    if (op == "application") {
      auto pid = need(wire::number(r, "pid"));
      return elementID(model_.application(static_cast<int>(pid)));
    }
    if (op == "systemWide") return elementID(model_.systemWide());
    if (op == "attribute") {
      auto v = element(r)->attribute(need(wire::text(r, "name")));
      return v ? encodeValue(*v) : json(nullptr);
    }
    if (op == "setAttribute") {
      if (!r.contains("value")) throw BadRequest{"malformed request"};
      auto v = wire::decode(r["value"], [this](wire::ElementID id) { return lookup(id); });
      return v && element(r)->setAttribute(need(wire::text(r, "name")), *v);
    }
    if (op == "actions") return element(r)->actionNames();
    if (op == "perform") return element(r)->performAction(need(wire::text(r, "action")));
    if (op == "pid") {
      auto pid = element(r)->processIdentifier();
      return pid ? json(*pid) : json(nullptr);
    }
    if (op == "timeout") {
      element(r)->setMessagingTimeout(need(wire::number(r, "seconds")));
      return true;
    }
    if (op == "hit") {
      auto at = r.contains("at") ? wire::decodePoint(r["at"]) : std::nullopt;
      return elementID(element(r)->elementAtPosition(need(at)));
    }
    if (op == "same") return sameElement(element(r, "a"), element(r, "b"));
    // Workspace.
    if (op == "running") {
      json list = json::array();
      for (const auto& a : model_.runningApplications(need(wire::text(r, "bundle")))) {
        if (apps_.size() >= kMaxObjects) break;
        const auto id = next_++;
        apps_[id] = a;
        list.push_back({{"app", id}, {"pid", a->processIdentifier()}, {"bundle", a->bundleIdentifier()}});
      }
      return list;
    }
    if (op == "frontmost") {
      auto front = standIn_.frontmost();
      if (!front || apps_.size() >= kMaxObjects) return nullptr;
      const auto id = next_++;
      apps_[id] = front;
      return json{{"app", id}, {"pid", front->processIdentifier()}, {"bundle", front->bundleIdentifier()}};
    }
    if (op == "appState") {
      auto a = app(r);
      const std::string what = need(wire::text(r, "what"));
      if (what == "active") return a->isActive();
      if (what == "hidden") return a->isHidden();
      if (what == "finished") return a->isFinishedLaunching();
      if (what == "terminated") return a->isTerminated();
      if (what == "activate") return a->activate();
      if (what == "hide") return a->hide();
      if (what == "unhide") return a->unhide();
      throw BadRequest{"unknown state"};
    }
    if (op == "appURL") {
      auto url = model_.applicationURL(need(wire::text(r, "bundle")));
      return url ? json(*url) : json(nullptr);
    }
    if (op == "open") {
      const auto id = next_++;
      opens_[id] = model_.openApplication(need(wire::text(r, "url")));
      return id;
    }
    if (op == "openState") {
      auto it = opens_.find(need(wire::id(r, "request")));
      if (it == opens_.end()) throw BadRequest{"unknown request"};
      return json{{"completed", it->second->completed()}, {"succeeded", it->second->succeeded()}};
    }
    // Code signing.
    if (op == "compile") {
      auto req = model_.compile(need(wire::text(r, "text")));
      if (!req) return nullptr;
      return json{{"identifier", req->identifier}, {"team", req->team}};
    }
    if (op == "checkRunning") {
      auto pid = need(wire::number(r, "pid"));
      return model_.checkRunning(static_cast<int>(pid), need(requirement(r)));
    }
    if (op == "checkBundle") return model_.checkBundle(need(wire::text(r, "url")), need(requirement(r)));
    // Events.
    if (op == "keyEvent") {
      auto code = need(wire::number(r, "code"));
      if (code < 0 || code > 0xffff) throw BadRequest{"malformed request"};
      auto e = model_.keyboardEvent(static_cast<std::uint16_t>(code), need(wire::flag(r, "down")));
      return e ? keyEvent(*e) : json(nullptr);
    }
    if (op == "mouseEvent") {
      auto type = need(wire::text(r, "type"));
      auto at = r.contains("at") ? wire::decodePoint(r["at"]) : std::nullopt;
      auto e = model_.mouseEvent(type == "down" ? MouseEventType::leftDown : MouseEventType::leftUp, need(at));
      return e ? mouseEvent(*e) : json(nullptr);
    }
    if (op == "postKey") {
      auto pid = need(wire::number(r, "pid"));
      model_.postToProcess(static_cast<int>(pid), need(keyEvent(r.value("event", json()))));
      return true;
    }
    if (op == "postMouse") {
      model_.postToSystem(need(mouseEvent(r.value("event", json()))));
      return true;
    }
    // Windows of this process.
    if (op == "screens") {
      auto s = StandIn::screen();
      return json::array({{{"frame", wire::encode(s.frame)}, {"visible", wire::encode(s.visible)}}});
    }
    if (op == "mouse") return wire::encode(StandIn::mouse());
    if (op == "accessory") return true;
    if (op == "window") {
      auto layout = r.contains("layout") ? wire::decodeSpec(r["layout"]) : std::nullopt;
      return windows().create(need(layout));
    }
    if (op == "frame") return wire::encode(*windows_->frame(window(r)));
    if (op == "setFrame") {
      auto w = window(r);
      auto frame = r.contains("frame") ? wire::decodeRect(r["frame"]) : std::nullopt;
      windows_->setFrame(w, need(frame));
      return true;
    }
    if (op == "front") {
      auto w = window(r);
      windows_->orderFront(w, need(wire::flag(r, "key")), need(wire::text(r, "focus")));
      return true;
    }
    if (op == "out") {
      windows_->orderOut(window(r));
      return true;
    }
    if (op == "isKey") return windows_->isKey(window(r));
    if (op == "text") {
      auto t = windows_->text(window(r), need(wire::text(r, "item")));
      return t ? json(*t) : json(nullptr);
    }
    if (op == "setText") return windows_->setText(window(r), need(wire::text(r, "item")), need(wire::text(r, "text")));
    if (op == "insert")
      return windows_->insertText(window(r), need(wire::text(r, "item")), need(wire::text(r, "text")));
    if (op == "hideItem") {
      windows_->setHidden(window(r), need(wire::text(r, "item")), need(wire::flag(r, "hidden")));
      return true;
    }
    if (op == "closeWindow") {
      windows_->destroy(window(r));
      return true;
    }
    // Hot keys.
    if (op == "hotKey") {
      auto code = need(wire::id(r, "code"));
      auto modifiers = need(wire::id(r, "modifiers"));
      auto signature = need(wire::id(r, "signature"));
      auto hotKeyID = need(wire::id(r, "id"));
      auto exclusive = need(wire::flag(r, "exclusive"));
      const auto client = next_++;
      auto board = standIn_.hotKeys().add(static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(modifiers),
                                          static_cast<std::uint32_t>(signature), static_cast<std::uint32_t>(hotKeyID),
                                          exclusive, [this, client](std::uint32_t s, std::uint32_t i) {
                                            queue({{"hotKey", client}, {"signature", s}, {"id", i}});
                                          });
      if (!board) return nullptr;
      hotKeys_[client] = *board;
      return client;
    }
    if (op == "releaseHotKey") {
      auto it = hotKeys_.find(need(wire::id(r, "hotKey")));
      if (it != hotKeys_.end()) {
        standIn_.hotKeys().remove(it->second);
        hotKeys_.erase(it);
      }
      return true;
    }
    if (op == "events") {
      json list = std::move(events_);
      events_ = json::array();
      return list;
    }
    throw BadRequest{"unknown operation"};
  }

  StandIn& standIn_;
  SimulatedDesktop& model_;
  int fd_;
  wire::LineBuffer in_;
  std::string out_;
  std::uint64_t next_ = 1;
  std::map<wire::ElementID, Element> elements_;
  std::map<std::uint64_t, RunningApp> apps_;
  std::map<std::uint64_t, std::shared_ptr<OpenRequest>> opens_;
  std::shared_ptr<WindowApp> windows_;
  std::map<std::uint64_t, HotKeyBoard::Id> hotKeys_;
  json events_ = json::array();
};

StandInServer::StandInServer(StandIn& standIn, std::filesystem::path path) : standIn_(standIn), path_(std::move(path)) {
  std::error_code ec;
  if (std::filesystem::is_socket(std::filesystem::symlink_status(path_, ec))) {
    if (answering(path_)) throw std::system_error(EADDRINUSE, std::generic_category(), "a desktop answers already");
    std::filesystem::remove(path_, ec);
  }
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  auto a = address(path_);
  const mode_t previous = umask(0177);
  const int bound = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  umask(previous);
  if (bound != 0 || listen(listener_, 16) != 0) {
    const int error = errno;
    close(listener_);
    throw std::system_error(error, std::generic_category(), "bind " + path_.string());
  }
}

StandInServer::~StandInServer() {
  connections_.clear();
  close(listener_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void StandInServer::accept() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid() ||
        connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    connections_[fd] = std::make_unique<Connection>(standIn_, fd);
  }
}

void StandInServer::drop(int fd) { connections_.erase(fd); }

void StandInServer::serve(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const auto& [fd, c] : connections_) fds.push_back({fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), 10);
    standIn_.model().advance();
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) accept();
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto it = connections_.find(fds[i].fd);
      if (it == connections_.end()) continue;
      if (!it->second->readable()) drop(fds[i].fd);
    }
  }
}

}  // namespace valtric::desktop
