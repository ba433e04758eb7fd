// The welcome window shown while no iPhone is paired.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "companion/core/companion_settings.hpp"
#include "platform/image.hpp"

namespace valtric::companion::qt {

// The welcome window: on the first start (no issue) the phone app's download code, on a retry the
// orb and the last failure's text; "Pair iPhone" (Return) or "Quit" (Escape) ends it.
class WelcomeView : public QDialog {
 public:
  using QrMaker = std::function<std::optional<platform::Image>(const std::string& text)>;
  using Opener = std::function<bool(const std::string& url)>;

  WelcomeView(std::optional<std::string> issue, const core::CompanionSettings& settings, QrMaker qr, Opener openURL,
              QWidget* parent = nullptr);

  // Shows the window modally; true when the user chose "Pair iPhone", false for "Quit".
  static bool present(std::optional<std::string> issue, const core::CompanionSettings& settings, QrMaker qr,
                      Opener openURL);

  bool showsCode() const { return showsCode_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* header(const std::optional<std::string>& issue, const core::CompanionSettings& settings, const QrMaker& qr);
  bool showsCode_ = false;
};

}  // namespace valtric::companion::qt
