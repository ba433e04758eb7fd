#include "phone/words/pairing_setup_panel.hpp"

#include <poll.h>
#include <unistd.h>

#include "base/console_writes.hpp"
#include "base/waits.hpp"

namespace valtric::phone::words {

namespace {

// The panel as lines on standard error: each new status and note once. Ctrl-C is Cancel and, when
// standard input is a terminal, Return is Retry.
class TerminalPanel final : public PairingPanel {
 public:
  void show() override {
    base::installSignals();
    say("Varora Orrin \u00b7 Pair iPhone");
    say("Settings \u2192 Privacy & Security \u2192 Developer Mode. Choose Varora Orrin and enter the code below.");
  }
  void setStatus(const std::string& text, StatusStyle) override { changed(status_, text); }
  void setNote(const std::string& text) override { changed(note_, text); }
  void setRetryShown(bool shown) override {
    if (shown && !retryShown_) hintDue_ = true;
    retryShown_ = shown;
  }
  void setCancelEnabled(bool) override {}
  bool serve() override {
    if (keyboard_) readKeys();
    // What the keys do, once the status and note of the Retry state are out.
    if (hintDue_ && retryShown_) say(keyboard_ ? "Press Return to retry, or Ctrl-C to cancel." : "Ctrl-C cancels.");
    hintDue_ = false;
    return !base::interrupted();
  }
  bool takeRetry() override {
    const bool taken = retry_;
    retry_ = false;
    return taken;
  }
  void close() override {}

 private:
  static void say(const std::string& line) { base::stderrWrite(line + "\n"); }
  static void changed(std::string& shown, const std::string& text) {
    if (shown == text) return;
    shown = text;
    say(text);
  }
  // A line typed while Retry is shown chooses it; lines typed before are let go. Only in the
  // terminal's foreground, where reading cannot stop the process.
  void readKeys() {
    if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    while (::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN)) {
      char typed[256];
      const ssize_t n = ::read(STDIN_FILENO, typed, sizeof typed);
      if (n <= 0) {
        keyboard_ = false;
        return;
      }
      for (ssize_t i = 0; i < n; ++i)
        if (typed[i] == '\n' && retryShown_) retry_ = true;
    }
  }

  std::string status_;
  std::string note_;
  bool keyboard_ = ::isatty(STDIN_FILENO) == 1;
  bool retryShown_ = false;
  bool hintDue_ = false;
  bool retry_ = false;
};

}  // namespace

std::unique_ptr<PairingPanel> terminalPanel() { return std::make_unique<TerminalPanel>(); }

}  // namespace valtric::phone::words
