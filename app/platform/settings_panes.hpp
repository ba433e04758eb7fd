// System Settings panes, opened by their URL as this system has them. The Local Network pane
// stands for the DNS-SD daemon's configuration, /etc/avahi/avahi-daemon.conf, which says whether
// and on which networks this computer is announced; the desktop's opener ($VALTRIC_OPEN, else
// xdg-open) shows it. Other panes have nothing here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace valtric::platform {

inline constexpr const char* localNetworkPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";

// What stands for the pane of `url` here; none when nothing does.
std::optional<std::filesystem::path> settingsStandIn(const std::string& url);

// Starts the opener on the pane's stand-in and does not wait for it; false when there is none or
// the opener cannot be started.
bool openSettingsPane(const std::string& url);

}  // namespace valtric::platform
