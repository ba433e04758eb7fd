// The companion's app shell in Qt: the dashboard panel, the menus and the status item.
#pragma once

#include <QWidget>

#include <memory>

#include "companion/core/companion_settings.hpp"
#include "companion/host/companion.hpp"

class QAction;
class QSystemTrayIcon;

namespace valtric::companion::update {
class Updater;
}

namespace valtric::companion::qt {

class DashboardView;
class UpdateWindow;

// The dashboard panel with the app's menus, and the status item where the desktop has a tray.
// It shows the companion's model and sends the menu actions to the companion.
class CompanionShell_Qt : public host::CompanionShell {
 public:
  CompanionShell_Qt(std::shared_ptr<core::LiveDashboard> model, core::CompanionSettings settings,
                    std::function<bool(const std::string&)> openURL);
  ~CompanionShell_Qt() override;

  // Builds the menus and the status item for the companion's actions. With an updater (none in
  // developer builds) the menu has the two update rows, and the updater starts with the
  // companion's relaunch question and the update window.
  void attach(const std::shared_ptr<host::Companion>& companion, std::unique_ptr<update::Updater> updater);
  void attach(const std::shared_ptr<host::Companion>& companion);

  // "Automatic Updates": on exactly when the row has no check mark now, for both automatic checks
  // and automatic downloads; nothing without an updater.
  void toggleUpdates();

  void show(const std::shared_ptr<phone::viewer::PhoneCanvas>& viewer) override;
  void hidePanel() override;
  bool panelVisible() const override;

  QWidget* panel() const;
  bool hasStatusItem() const { return tray_ != nullptr; }
  update::Updater* updates() const { return updates_.get(); }
  UpdateWindow* updateWindow() const { return updateWindow_.get(); }

 private:
  class Panel;
  std::shared_ptr<core::LiveDashboard> model_;
  std::unique_ptr<Panel> panel_;
  DashboardView* view_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<UpdateWindow> updateWindow_;
  std::unique_ptr<update::Updater> updates_;
  QAction* automaticUpdates_ = nullptr;
};

}  // namespace valtric::companion::qt
