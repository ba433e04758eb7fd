/*
 * Serves one client over a socket: readable() takes in bytes, answers each complete line of JSON
 * through the handler named by its "op", and sends the replies in the same order. Desktop objects
 * stay on this side, and the client names them by ids drawn from one counter, next_. Window events
 * and hot key presses arrive through callbacks and wait in events_ until takeEvents() hands them
 * over. Those callbacks hold this, so the destructor has to detach them.
 */
#include "desktop/server/client_connection.hpp"

#include <cerrno>
#include <exception>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/json_fields.hpp"
#include "desktop/server/request_handlers.hpp"

namespace tools::desktop {
namespace {

using nlohmann::json;
namespace wire = valtric::platform::protocol;

// Applied to elements_ and apps_ separately.
constexpr std::size_t maxObjects = 200000;  // references one process may hold
constexpr std::size_t maxEvents = 1000;     // events waiting for one process
// 16 MiB of unsent replies, checked after each answer; beyond it readable() gives up.
constexpr std::size_t maxOutput = 16u << 20;

}  // namespace

ClientConnection::ClientConnection(StandIn& standIn, int fd) : standIn_(standIn), fd_(fd) {}

ClientConnection::~ClientConnection() {
  // The board's callbacks point at this object and must be gone before it is.
  for (auto& [client, board] : hotKeys_) standIn_.hotKeys().remove(board);
  if (windows_) {
    // Cleared before quit(), so that closing the windows cannot queue events into an object being
    // destroyed.
    windows_->onEvent = nullptr;
    windows_->quit();
  }
  close(fd_);
}

bool ClientConnection::readable() {
  char buffer[65536];
  ssize_t n = read(fd_, buffer, sizeof buffer);
  // An interrupted or empty read is no failure; the connection stays open for the next call.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  in_.append(buffer, static_cast<std::size_t>(n));
  // One read may bring several requests, or just part of one.
  while (auto line = in_.next()) {
    auto request = wire::parse(*line);
    if (!request) return false;
    // Replacing invalid UTF-8 matters because dump() would otherwise throw, and no try block
    // surrounds it here. The compact form has no line breaks, so one line is one reply.
    out_ += answer(*request).dump(-1, ' ', false, json::error_handler_t::replace);
    out_ += '\n';
    if (out_.size() > maxOutput) return false;
  }
  if (in_.overflowed()) return false;
  return flush();
}

json ClientConnection::answer(const json& request) {
  try {
    // Releases are handled before the operation is looked up, so they hold even if the request
    // then fails. Ids that are not known erase nothing.
    if (auto it = request.find("release"); it != request.end() && it->is_array()) {
      for (const auto& id : *it)
        if (id.is_number_unsigned()) elements_.erase(id.get<wire::ElementID>());
    }
    // Applies changes that have fallen due, so the handler sees the desktop as of now.
    model().advance();
    const auto& handlers = requestHandlers();
    const auto handler = handlers.find(need(valtric::base::textField(request, "op")));
    if (handler == handlers.end()) throw BadRequest{"unknown operation"};
    return {{"ok", handler->second(*this, request)}};
  } catch (const BadRequest& bad) {
    return {{"error", bad.why}};
  } catch (const std::exception& e) {
    // The desktop's own failure (its task store, say) fails this request, not the server.
    return {{"error", std::string("the stand-in desktop failed: ") + e.what()}};
  }
}

bool ClientConnection::flush() {
  while (!out_.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return; a SIGPIPE would by default end the whole
    // process.
    ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The socket is full: waits up to a second for room, then gives up on the client.
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
        continue;
      }
      return false;
    }
    // send() may take only part of the data; the rest goes round again.
    out_.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

wire::ElementID ClientConnection::remember(const Element& e) {
  // 0 means "no id", which elementID() turns into null. An element remembered twice gets two ids,
  // each released on its own.
  if (!e || elements_.size() >= maxObjects) return 0;
  const auto id = next_++;
  elements_[id] = e;
  return id;
}

json ClientConnection::elementID(const Element& e) {
  auto id = remember(e);
  return id ? json(id) : json(nullptr);
}

Element ClientConnection::element(const json& request, const char* key) {
  auto it = elements_.find(need(valtric::base::unsignedField(request, key)));
  if (it == elements_.end()) throw BadRequest{"unknown element"};
  return it->second;
}

// Unlike element(), answers an unknown id with null instead of an exception.
Element ClientConnection::lookup(wire::ElementID id) const {
  auto it = elements_.find(id);
  return it == elements_.end() ? nullptr : it->second;
}

json ClientConnection::encode(const AXValue& value) {
  return wire::encode(value, [this](const Element& e) { return remember(e); });
}

std::optional<wire::AppEntry> ClientConnection::rememberApp(const RunningApp& app) {
  // At the limit the app is left out, and the caller gets none.
  if (!app || apps_.size() >= maxObjects) return std::nullopt;
  const auto id = next_++;
  apps_[id] = app;
  return wire::AppEntry{id, app->processIdentifier(), app->bundleIdentifier()};
}

RunningApp ClientConnection::app(const json& request) {
  auto it = apps_.find(need(valtric::base::unsignedField(request, "app")));
  if (it == apps_.end()) throw BadRequest{"unknown application"};
  return it->second;
}

std::uint64_t ClientConnection::rememberOpen(std::shared_ptr<OpenRequest> open) {
  // Kept under an id so that a later request can come back to the same opening.
  const auto id = next_++;
  opens_[id] = std::move(open);
  return id;
}

std::shared_ptr<OpenRequest> ClientConnection::open(const json& request) {
  auto it = opens_.find(need(valtric::base::unsignedField(request, "request")));
  if (it == opens_.end()) throw BadRequest{"unknown request"};
  return it->second;
}

WindowApp& ClientConnection::windows() {
  // Made at first use, so a client that shows no windows adds no window app.
  if (!windows_) {
    windows_ = standIn_.addWindowApp();
    windows_->onEvent = [this](WindowApp::WindowID window, const WindowEvent& e) {
      queue(wire::encode(wire::WindowNotice{window, e}));
    };
  }
  return *windows_;
}

ClientConnection::Shown ClientConnection::shown(const json& request) {
  auto id = need(valtric::base::unsignedField(request, "w"));
  // Tests windows_ directly; calling windows() would create the app just to refuse the id.
  if (!windows_ || !windows_->frame(id)) throw BadRequest{"unknown window"};
  return {*windows_, id};
}

std::optional<std::uint64_t> ClientConnection::addHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                         std::uint32_t signature, std::uint32_t id, bool exclusive) {
  // The id is drawn before the key is added, because the callback must carry it. hotKeys_ then
  // maps this id to the board's own; if the board refuses, the id stays unused.
  const auto client = next_++;
  auto board = standIn_.hotKeys().add(keyCode, modifiers, signature, id, exclusive,
                                      [this, client](std::uint32_t s, std::uint32_t i) {
                                        queue(wire::encode(wire::HotKeyPress{client, s, i}));
                                      });
  if (!board) return std::nullopt;
  hotKeys_[client] = *board;
  return client;
}

void ClientConnection::releaseHotKey(std::uint64_t client) {
  auto it = hotKeys_.find(client);
  // Releasing an unknown or already released key does nothing.
  if (it == hotKeys_.end()) return;
  standIn_.hotKeys().remove(it->second);
  hotKeys_.erase(it);
}

json ClientConnection::takeEvents() {
  json list = std::move(events_);
  // The moved-from value is set back to an array, so the next call without events returns [] and
  // queue() can append.
  events_ = json::array();
  return list;
}

void ClientConnection::queue(json event) {
  // When full, new events are dropped and the older ones kept.
  if (events_.size() < maxEvents) events_.push_back(std::move(event));
}

}  // namespace tools::desktop
