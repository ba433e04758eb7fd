// The alert that asks which of several iPhones on the tailnet to verify before remote access is
// turned on: "Choose your iPhone", a pop-up of the candidates, "Verify iPhone" and "Cancel".
#pragma once

#include <QDialog>

#include <vector>

#include "phone/tailscale/tailscale.hpp"

class QComboBox;
class QPushButton;

namespace valtric::companion::qt {

class PeerChooser : public QDialog {
 public:
  explicit PeerChooser(std::vector<phone::tailscale::TailPhone> phones, QWidget* parent = nullptr);

  // The candidate chosen once the alert was answered; Failure "Remote access unchanged." (130)
  // when it was not chosen with "Verify iPhone".
  phone::tailscale::TailPhone chosen() const;

  // Runs the alert modally on the main thread and gives what `chosen` gives.
  static phone::tailscale::TailPhone ask(const std::vector<phone::tailscale::TailPhone>& phones);

  QComboBox* popUp() const { return popUp_; }
  QPushButton* verifyButton() const { return verify_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<phone::tailscale::TailPhone> phones_;
  QComboBox* popUp_ = nullptr;
  QPushButton* verify_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace valtric::companion::qt
