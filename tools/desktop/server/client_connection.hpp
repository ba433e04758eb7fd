// One process served by the stand-in desktop: its references, windows, hot keys and events.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/server/stand_in.hpp"
#include "platform/desktop_protocol.hpp"

namespace tools::desktop {

// A request the server refuses; the connection goes on.
struct BadRequest {
  const char* why;
};

// The value of a request field that must be there.
template <class T>
T need(std::optional<T> value) {
  if (!value) throw BadRequest{"malformed request"};
  return *value;
}

// Everything of the process goes away with the connection. The request handlers reach the
// process's state through the public part.
class ClientConnection {
 public:
  ClientConnection(StandIn& standIn, int fd);
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  int fd() const { return fd_; }

  // Reads what arrived and answers every whole request; false when the process went away or
  // broke the protocol.
  bool readable();

  StandIn& standIn() { return standIn_; }
  SimulatedDesktop& model() { return standIn_.model(); }

  // References handed to the process: 0 (and null on the wire) when there is none or too many.
  valtric::platform::protocol::ElementID remember(const Element& element);
  nlohmann::json elementID(const Element& element);
  // The element the request names under `key`; BadRequest when unknown.
  Element element(const nlohmann::json& request, const char* key = "e");
  // None when unknown.
  Element lookup(valtric::platform::protocol::ElementID id) const;
  nlohmann::json encode(const AXValue& value);
  // A reference for the application; none when the process holds too many.
  std::optional<valtric::platform::protocol::AppEntry> rememberApp(const RunningApp& app);
  RunningApp app(const nlohmann::json& request);
  std::uint64_t rememberOpen(std::shared_ptr<OpenRequest> open);
  std::shared_ptr<OpenRequest> open(const nlohmann::json& request);

  // The process's windows, made on first use.
  WindowApp& windows();
  // A window of this process that the request names, with its application.
  struct Shown {
    WindowApp& app;
    WindowApp::WindowID id;
  };
  Shown shown(const nlohmann::json& request);

  // None when the combination cannot be had.
  std::optional<std::uint64_t> addHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t signature,
                                         std::uint32_t id, bool exclusive);
  void releaseHotKey(std::uint64_t client);

  // The events held for the process since it last asked.
  nlohmann::json takeEvents();

 private:
  nlohmann::json answer(const nlohmann::json& request);
  bool flush();
  void queue(nlohmann::json event);

  StandIn& standIn_;
  int fd_;
  valtric::platform::protocol::LineBuffer in_;
  std::string out_;
  std::uint64_t next_ = 1;
  std::map<valtric::platform::protocol::ElementID, Element> elements_;
  std::map<std::uint64_t, RunningApp> apps_;
  std::map<std::uint64_t, std::shared_ptr<OpenRequest>> opens_;
  std::shared_ptr<WindowApp> windows_;
  std::map<std::uint64_t, HotKeyBoard::Id> hotKeys_;
  nlohmann::json events_ = nlohmann::json::array();
};

}  // namespace tools::desktop
