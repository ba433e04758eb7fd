#include "platform/settings_panes.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/spawn_setup.hpp"

namespace valtric::platform {

namespace {

std::string opener() {
  // An empty VALTRIC_OPEN counts as unset, so the default opener serves for it too.
  const char* setting = std::getenv("VALTRIC_OPEN");
  return setting && *setting ? setting : "/usr/bin/xdg-open";
}

}  // namespace

std::optional<std::filesystem::path> settingsStandIn(const std::string& url) {
  if (url == localNetworkPane) return std::filesystem::path("/etc/avahi/avahi-daemon.conf");
  return std::nullopt;
}

bool openSettingsPane(const std::string& url) {
  const auto standIn = settingsStandIn(url);
  if (!standIn) return false;
  SpawnSetup setup;
  for (int fd : {0, 1, 2}) setup.toNull(fd);
  pid_t child = 0;
  if (setup.spawn(child, opener(), {standIn->string()}) != 0) return false;
  // Reaped aside: the opener may stay until the window it opened is closed.
  std::thread([child] {
    int status = 0;
    // Only an interrupted wait is repeated; another failure ends the thread.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace valtric::platform
