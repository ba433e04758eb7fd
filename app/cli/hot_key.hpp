// The global reply hot key Control-Option-Command-J.
#pragma once

#include <cstdint>
#include <memory>

#include "cli/reply_window.hpp"
#include "platform/window_host.hpp"

namespace valtric::cli {

// The global hot key Control-Option-Command-J that opens the reply window.
class ReplyShortcut {
 public:
  static constexpr std::uint32_t keyCode = 38;            // J
  static constexpr std::uint32_t modifiers = 0x1900;      // Command, Option, Control
  static constexpr std::uint32_t signature = 0x56545243;  // 'VTRC'
  static constexpr std::uint32_t id = 1;
  static constexpr int handled = 0;
  static constexpr int notHandled = -9874;

  explicit ReplyShortcut(std::shared_ptr<Receiver> receiver,
                         platform::WindowHost& host = platform::currentWindowHost());
  ~ReplyShortcut();
  ReplyShortcut(const ReplyShortcut&) = delete;
  ReplyShortcut& operator=(const ReplyShortcut&) = delete;

  // Registers the hot key exclusively; false when it cannot be had.
  bool registerKey();
  // Gives the hot key back; safe to call twice.
  void release();

  // What a press with this identifier does: queues showing the window when
  // the receiver is armed. Returns the event status.
  static int handle(const std::shared_ptr<Receiver>& receiver, std::uint32_t signature, std::uint32_t id);

 private:
  platform::WindowHost& host_;
  std::unique_ptr<platform::HotKey> registration_;
  std::shared_ptr<Receiver> receiver_;
};

}  // namespace valtric::cli
