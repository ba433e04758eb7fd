// Keyboard and mouse events: making and posting them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "platform/accessibility.hpp"

namespace valtric::platform {

struct KeyEvent {
  std::uint16_t keyCode = 0;
  bool keyDown = true;
  std::uint64_t flags = 0;  // modifier flags
  std::u16string text;      // Unicode text the receiver takes instead of the key's own
};

enum class MouseEventType { leftDown, leftUp };

struct MouseEvent {
  MouseEventType type = MouseEventType::leftDown;
  Point location;
  std::uint64_t flags = 0;
  std::int64_t clickCount = 1;
};

// Event creation and posting. Creation gives none when events cannot be made.
class EventPoster {
 public:
  virtual ~EventPoster() = default;

  virtual std::optional<KeyEvent> keyboardEvent(std::uint16_t keyCode, bool keyDown) = 0;
  virtual std::optional<MouseEvent> mouseEvent(MouseEventType type, Point location) = 0;

  // Delivers a keyboard event to one process directly.
  virtual void postToProcess(int pid, const KeyEvent& event) = 0;
  // Posts a mouse event to the system's event stream at the hardware level.
  virtual void postToSystem(const MouseEvent& event) = 0;
};

}  // namespace valtric::platform
