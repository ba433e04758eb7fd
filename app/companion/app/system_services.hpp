// The real desktop, microphone, agent app and live link behind the companion and its dashboard.
#pragma once

#include <memory>

#include "companion/core/live_dashboard.hpp"
#include "companion/host/companion_ports.hpp"

namespace valtric::base {
class RunLoop;
}
namespace valtric::companion::host {
class Companion;
}
namespace valtric::companion::update {
class Updater;
}

namespace valtric::companion::app {

// The companion's outside world on this machine; `host` names the voice sessions' host once the
// companion exists.
host::CompanionSystem systemCompanion(std::shared_ptr<std::weak_ptr<host::Companion>> host);
// The dashboard's actions on this machine.
core::DashboardServices systemDashboard();
// The companion's updater on this machine, not started; none in a developer build (one that
// carries LiveDevelopmentTarget).
std::unique_ptr<update::Updater> systemUpdater(base::RunLoop& loop);
// Opens a System Settings pane through what stands for it here (platform/settings_panes.hpp).
bool openSettingsURL(const std::string& url);

}  // namespace valtric::companion::app
