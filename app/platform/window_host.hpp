// The window server as this process sees it: screens, windows it shows and hot keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/workspace.hpp"

namespace valtric::platform {

// A rectangle in screen points, y counted upwards from the bottom.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Screen {
  Rect frame;
  Rect visible;  // without menu bar and dock
};

// One element of a window this process shows, as Accessibility presents it.
struct WindowItem {
  std::string name;         // the program's own name, used in events ("editor", "send")
  std::string role;         // "AXStaticText", "AXButton", "AXTextArea", "AXGroup"
  std::string title;        // AXTitle
  std::string description;  // AXDescription, the accessibility label
  std::string value;        // AXValue of texts
  Rect frame;               // in the window's content, y upwards
};

struct WindowSpec {
  std::string title;  // title and accessibility title
  Size size;          // content size
  std::vector<WindowItem> items;
};

// Something the person or agent at the window did.
struct WindowEvent {
  enum class Kind {
    command,      // a key command in an editor: "insertNewline:" or "cancelOperation:"
    pressed,      // a button was pressed
    textChanged,  // an editor's text changed
    closed,       // the window was closed from outside
    becameKey,
    resignedKey,
  };
  Kind kind = Kind::pressed;
  std::string item;         // the element's name
  std::string command;      // for `command`
  std::uint64_t flags = 0;  // modifier flags held at the time
};

inline constexpr std::uint64_t shiftFlag = 0x20000;

// A floating window of this process. Events arrive on the main run loop
// through `onEvent`, never from inside a call to the window.
class Window {
 public:
  virtual ~Window() = default;

  virtual std::optional<Rect> frame() = 0;
  virtual void setFrame(const Rect& frame) = 0;
  // Brings the window to the front without activating this process; with
  // `key` this process is activated, the window made key and `focus` the
  // first responder.
  virtual void orderFront(bool key, const std::string& focus = {}) = 0;
  virtual void orderOut() = 0;
  virtual bool isKey() = 0;

  virtual std::optional<std::string> text(const std::string& item) = 0;
  virtual bool setText(const std::string& item, const std::string& text) = 0;
  // Inserts at the item's caret.
  virtual bool insertText(const std::string& item, const std::string& text) = 0;
  // A hidden item is not drawn and not seen through Accessibility.
  virtual void setHidden(const std::string& item, bool hidden) = 0;

  std::function<void(const WindowEvent&)> onEvent;
};

// A system-wide hot key held by this process while the object lives.
class HotKey {
 public:
  virtual ~HotKey() = default;
  // Called on the main run loop with the pressed key's identifier.
  std::function<void(std::uint32_t signature, std::uint32_t id)> onPressed;
};

// The window server as this process sees it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // The screens, the main one first; empty without a display.
  virtual std::vector<Screen> screens() = 0;
  virtual std::optional<Point> mouseLocation() = 0;

  // Makes this process an accessory application (no Dock icon).
  virtual void becomeAccessory() = 0;

  // The application in front, as the workspace reports it; none when there
  // is none or it cannot be told.
  virtual RunningApp frontmostApplication() = 0;

  // A new window, not yet shown; none when windows cannot be shown.
  virtual std::unique_ptr<Window> open(const WindowSpec& layout) = 0;

  // Registers the key combination for this process; none when it cannot be
  // registered (with `exclusive`, also when another process holds it).
  virtual std::unique_ptr<HotKey> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                 std::uint32_t signature, std::uint32_t id, bool exclusive) = 0;
};

// The window host of this process: the one installed with `useWindowHost`,
// else one without a display, which opens nothing and registers nothing.
WindowHost& currentWindowHost();
WindowHost* useWindowHost(WindowHost* host);
WindowHost& absentWindowHost();

}  // namespace valtric::platform
