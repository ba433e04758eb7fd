// The windows and hot keys that client processes show on the stand-in desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/model/simulated_desktop.hpp"
#include "platform/window_host.hpp"

namespace tools::desktop {

using valtric::platform::HotKey;
using valtric::platform::Rect;
using valtric::platform::Screen;
using valtric::platform::Window;
using valtric::platform::WindowEvent;
using valtric::platform::WindowHost;
using valtric::platform::WindowItem;
using valtric::platform::WindowSpec;

// The hot keys of the whole desktop.
class HotKeyBoard {
 public:
  using Id = std::uint64_t;

  // None when the combination is held exclusively, or when `exclusive` is
  // asked and someone holds it already.
  std::optional<Id> add(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t signature, std::uint32_t hotKeyID,
                        bool exclusive, std::function<void(std::uint32_t, std::uint32_t)> fire);
  void remove(Id id);
  // Another application holds the combination exclusively.
  void reserve(std::uint32_t keyCode, std::uint32_t modifiers);
  // A person presses the combination: the newest holder hears it. Returns
  // whether anybody held it.
  bool press(std::uint32_t keyCode, std::uint32_t modifiers);
  int presses = 0;

 private:
  struct Entry {
    Id id;
    std::uint32_t keyCode, modifiers, signature, hotKeyID;
    bool exclusive;
    std::function<void(std::uint32_t, std::uint32_t)> fire;
  };
  std::vector<Entry> entries_;
  Id next_ = 1;
};

// The windows one process shows on the model desktop, as an application of
// its own: a person or an agent reaches them through Accessibility and key
// events; what they do is reported through `onEvent`, from inside the
// model's request (hosts queue it).
class WindowApp final : public SimApp {
 public:
  using WindowID = std::uint64_t;

  WindowApp(SimulatedDesktop& desktop, std::string bundleID);

  WindowID create(const WindowSpec& layout);
  void destroy(WindowID id);
  std::optional<Rect> frame(WindowID id) const;
  void setFrame(WindowID id, const Rect& frame);
  void orderFront(WindowID id, bool key, const std::string& focus);
  void orderOut(WindowID id);
  bool isKey(WindowID id) const;
  bool isShown(WindowID id) const;
  std::optional<std::string> text(WindowID id, const std::string& item) const;
  bool setText(WindowID id, const std::string& item, const std::string& text);
  bool insertText(WindowID id, const std::string& item, const std::string& text);
  void setHidden(WindowID id, const std::string& item, bool hidden);

  std::function<void(WindowID, const WindowEvent&)> onEvent;

  std::optional<NodeValue> read(Node& node, const std::string& name) override;
  bool write(Node& node, const std::string& name, const NodeValue& value) override;
  bool perform(Node& node, const std::string& action) override;
  void receive(const KeyEvent& event) override;

 protected:
  std::vector<NodePtr> windows() override;
  NodePtr focusedWindow() override;
  void terminating() override;

 private:
  struct Editor {
    std::u16string text;
    TextRange selection;
  };
  struct Shown {
    NodePtr node;
    std::map<std::string, NodePtr> items;
    std::vector<std::string> order;
    std::set<std::string> hidden;
    std::map<std::string, Editor> editors;
    Rect frame;
    bool visible = false;
    std::string focus;
  };
  struct Found {
    WindowID window;
    std::string item;
  };

  std::optional<Found> locate(const Node& node) const;
  void emit(WindowID id, WindowEvent event);
  void makeKey(std::optional<WindowID> id);
  void changed(WindowID id, const std::string& item);

  std::map<WindowID, Shown> windows_;
  std::optional<WindowID> key_;
  WindowID next_ = 1;
};

}  // namespace tools::desktop
