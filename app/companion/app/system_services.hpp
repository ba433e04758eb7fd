// The real desktop, microphone, agent app and live link behind the companion and its dashboard.
#pragma once

#include <memory>

#include "companion/core/live_dashboard.hpp"
#include "companion/host/companion_ports.hpp"

namespace valtric::companion::host {
class Companion;
}

namespace valtric::companion::app {

// The companion's outside world on this machine; `host` names the voice sessions' host once the
// companion exists.
host::CompanionSystem systemCompanion(std::shared_ptr<std::weak_ptr<host::Companion>> host);
// The dashboard's actions on this machine.
core::DashboardServices systemDashboard();
// Opens a System Settings pane through what stands for it here (platform/settings_panes.hpp).
bool openSettingsURL(const std::string& url);

}  // namespace valtric::companion::app
