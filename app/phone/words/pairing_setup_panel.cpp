#include "phone/words/pairing_setup_panel.hpp"

#include "base/console_writes.hpp"
#include "base/waits.hpp"

namespace valtric::phone::words {

namespace {

class TerminalPanel final : public PairingPanel {
 public:
  void show() override {
    base::installSignals();
    say("Varora Orrin \u00b7 Pair iPhone");
    say("Settings \u2192 Privacy & Security \u2192 Developer Mode. Choose Varora Orrin and enter the code below.");
  }
  void setStatus(const std::string& text, StatusStyle) override { changed(status_, text); }
  void setNote(const std::string& text) override { changed(note_, text); }
  void setRetryShown(bool) override {}
  void setCancelEnabled(bool) override {}
  bool serve() override { return !base::interrupted(); }
  bool takeRetry() override { return false; }
  void close() override {}

 private:
  static void say(const std::string& line) { base::stderrWrite(line + "\n"); }
  static void changed(std::string& shown, const std::string& text) {
    if (shown == text) return;
    shown = text;
    say(text);
  }
  std::string status_;
  std::string note_;
};

}  // namespace

std::unique_ptr<PairingPanel> terminalPanel() { return std::make_unique<TerminalPanel>(); }

}  // namespace valtric::phone::words
