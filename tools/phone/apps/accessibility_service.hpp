// The phone's accessibility audit service: after the RSD check-in it speaks DTX as the inspector
// does, and each move of the inspector's focus names the next element of the screen as it
// stands (the status bar, then the icons with their names, or the app's title, text field and
// button). Every call is read strictly; one that differs ends the connection with a log line.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "core/read_write.hpp"
#include "plist/value.hpp"
#include "services/dvt/message.hpp"
#include "tools/phone/screen/phone_screen.hpp"

namespace tools::phone::apps {

class AccessibilityService {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr const char* kName = "com.apple.accessibility.axAuditDaemon.remoteserver.shim.remote";

  AccessibilityService(std::shared_ptr<screen::PhoneScreen> screen, Log log) : screen_(std::move(screen)), log_(log) {}

  asio::awaitable<void> serve(pelorus::ReadWritePtr stream);

  // The Mac's call number `index` (from 0) on a connection, read strictly: the three set-up calls
  // in their order, then moves of the focus. Gives a move's direction (0 for a set-up call);
  // refuses what differs, naming the field.
  static std::int64_t checkedCall(const pelorus::services::dvt::message::Message& call, std::size_t index);

  // What a focus event carries for one element: its caption, its identifier and its identity.
  static pelorus::plist::Value elementValue(const screen::ScreenElement& element);
  static std::string caption(const screen::ScreenElement& element);
  static std::string identifier(const screen::ScreenElement& element);

 private:
  std::shared_ptr<screen::PhoneScreen> screen_;
  Log log_;
};

}  // namespace tools::phone::apps
