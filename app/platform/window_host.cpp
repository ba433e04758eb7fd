/*
 * Keeps one process-wide pointer to the window host in use; while it is null, callers get a shared
 * host that shows and registers nothing, so they need no null check.
 */
#include "platform/window_host.hpp"

#include <atomic>

namespace valtric::platform {
namespace {

class AbsentWindowHost final : public WindowHost {
 public:
  std::vector<Screen> screens() override { return {}; }
  std::optional<Point> mouseLocation() override { return std::nullopt; }
  void becomeAccessory() override {}
  RunningApp frontmostApplication() override { return nullptr; }
  std::unique_ptr<Window> open(const WindowSpec&) override { return nullptr; }
  std::unique_ptr<HotKey> registerHotKey(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, bool) override {
    return nullptr;
  }
};

// Not owned: an installed host must outlive its use through this pointer.
std::atomic<WindowHost*> installed{nullptr};

}  // namespace

WindowHost& absentWindowHost() {
  static AbsentWindowHost absent;
  return absent;
}

WindowHost& currentWindowHost() {
  WindowHost* h = installed.load();
  return h ? *h : absentWindowHost();
}

// Swaps atomically and returns the previous host, null if there was none; passing null brings the
// absent host back.
WindowHost* useWindowHost(WindowHost* host) { return installed.exchange(host); }

}  // namespace valtric::platform
