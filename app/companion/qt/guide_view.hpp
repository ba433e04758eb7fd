// The Mac set-up guide: nine steps and the remote-access switch, shown in the dashboard panel.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "companion/core/companion_settings.hpp"
#include "companion/core/guide_content.hpp"
#include "companion/core/live_dashboard.hpp"

namespace valtric::companion::qt {

// The guide shows the model's step; its buttons move the step, close the guide, pair, and reach the
// companion through the model's owner. It keeps no state of its own.
class MacSetupGuide : public QWidget {
 public:
  using Opener = std::function<bool(const std::string& url)>;
  MacSetupGuide(std::shared_ptr<core::LiveDashboard> model, core::CompanionSettings settings, Opener openURL,
                QWidget* parent = nullptr);

 private:
  QWidget* headerRow(const core::GuideContent& c);
  QWidget* progress(const core::GuideContent& c);
  QWidget* card(const core::GuideContent& c);
  QWidget* remoteSection(const core::RemoteSection& r);
  QWidget* footer(const core::GuideContent& c);
  void withOwner(const std::function<void(core::DashboardOwner&)>& act);

  std::shared_ptr<core::LiveDashboard> model_;
  core::CompanionSettings settings_;
  Opener openURL_;
};

}  // namespace valtric::companion::qt
