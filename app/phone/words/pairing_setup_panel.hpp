// The pairing window of the set-up: its texts and buttons as the set-up drives them, and the
// terminal form it takes when the program runs without a window.
#pragma once

#include <memory>
#include <string>

namespace valtric::phone::words {

class PairingPanel {
 public:
  enum class StatusStyle { normal, code };
  virtual ~PairingPanel() = default;
  virtual void show() = 0;
  virtual void setStatus(const std::string& text, StatusStyle style) = 0;
  virtual void setNote(const std::string& text) = 0;
  // The Retry state shows "Local Network Settings" and "Retry" beside "Cancel".
  virtual void setRetryShown(bool shown) = 0;
  virtual void setCancelEnabled(bool enabled) = 0;
  // Serves the panel's events once; false when it was closed or cancelled.
  virtual bool serve() = 0;
  // Whether "Retry" was chosen since the last call; clears it.
  virtual bool takeRetry() = 0;
  virtual void close() = 0;
};

// The panel as lines on standard error, where no window can be shown: each new status and note
// once, Ctrl-C as Cancel and, when standard input is a terminal, Return as Retry.
std::unique_ptr<PairingPanel> terminalPanel();

}  // namespace valtric::phone::words
