// The updater's window: a newer version with its notes and "Install and Relaunch", the download,
// "You're up to date.", a refusal, or an update waiting for the relaunch.
#pragma once

#include <QWidget>

#include "companion/update/updater.hpp"

class QLabel;
class QProgressBar;
class QTextBrowser;

namespace valtric::style {
class OrrinButton;
}

namespace valtric::companion::qt {

class UpdateWindow : public QWidget, public update::UpdaterUser {
 public:
  enum class State { none, found, downloading, upToDate, failed, waiting };
  static constexpr int width = 520;
  static constexpr int notesHeight = 220;

  explicit UpdateWindow(QWidget* parent = nullptr);
  ~UpdateWindow() override;

  // The updater the buttons act on.
  void attach(update::Updater& updater) { updater_ = &updater; }

  void found(const Offer& offer) override;
  void progress(std::uint64_t received, std::uint64_t total) override;
  void upToDate(const std::string& current) override;
  void failed(const std::string& sentence) override;
  void waiting() override;

  State state() const { return state_; }
  QString title() const;
  QString information() const;
  QString notes() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void present(State state, const QString& title, const QString& information);
  void primaryClicked();
  void secondaryClicked();

  update::Updater* updater_ = nullptr;
  State state_ = State::none;
  QLabel* title_;
  QLabel* information_;
  QLabel* notesLabel_;
  QTextBrowser* notes_;
  QProgressBar* bar_;
  style::OrrinButton* secondary_;
  style::OrrinButton* primary_;
};

}  // namespace valtric::companion::qt
