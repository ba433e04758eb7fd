// The pairing window of the set-up: the heading and instructions, the status (the code once a
// phone asks for one), a note, and "Local Network Settings", "Retry" and "Cancel" (Escape).
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "phone/words/pairing_setup_panel.hpp"

class QLabel;
class QPushButton;

namespace valtric::companion::qt {

class PairingWindow final : public phone::words::PairingPanel {
 public:
  using Opener = std::function<bool(const std::string& url)>;

  static constexpr int width = 486, height = 328;
  static constexpr const char* title = "Varora Orrin \u00b7 Pair iPhone";
  static constexpr const char* settingsURL =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";

  // `openURL` opens the Local Network settings.
  explicit PairingWindow(Opener openURL);
  ~PairingWindow() override;

  void show() override;
  void setStatus(const std::string& text, StatusStyle style) override;
  void setNote(const std::string& text) override;
  void setRetryShown(bool shown) override;
  void setCancelEnabled(bool enabled) override;
  bool serve() override;
  bool takeRetry() override;
  void close() override;

  QDialog* window() const;
  QLabel* status() const { return status_; }
  QLabel* note() const { return note_; }
  QPushButton* settingsButton() const { return settings_; }
  QPushButton* retryButton() const { return retry_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  class Dialog;
  std::unique_ptr<Dialog> dialog_;
  Opener openURL_;
  QLabel* status_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* settings_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool retryChosen_ = false;
};

}  // namespace valtric::companion::qt
