// The dashboard panel's content: the home screen, the pairing code or the set-up guide.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "companion/core/companion_settings.hpp"
#include "companion/core/dashboard_content.hpp"
#include "companion/core/live_dashboard.hpp"

class QVBoxLayout;

namespace valtric::companion::qt {

// The dashboard: one of three screens chosen from the model, redrawn whenever the model changes.
// It holds no state of its own; its buttons call the model's actions or the model's owner.
class DashboardView : public QWidget {
 public:
  static constexpr int width = 552;
  static constexpr int height = 608;

  using Opener = std::function<bool(const std::string& url)>;
  DashboardView(std::shared_ptr<core::LiveDashboard> model, core::CompanionSettings settings, Opener openURL,
                QWidget* parent = nullptr);
  ~DashboardView() override;

  core::DashboardScreen screen() const { return screen_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  QWidget* home();
  QWidget* pairing(const platform::Image& code);
  QWidget* checklist(const core::HomeContent& content);
  QWidget* row(const core::ChecklistRow& row);
  QWidget* hintLine(const core::HomeContent& content);
  void offer(core::ChecklistRow::Action action);
  void withOwner(const std::function<void(core::DashboardOwner&)>& act);

  std::shared_ptr<core::LiveDashboard> model_;
  core::CompanionSettings settings_;
  Opener openURL_;
  base::Observable::ObserverId observer_ = 0;
  core::DashboardScreen screen_ = core::DashboardScreen::home;
  QVBoxLayout* frame_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace valtric::companion::qt
