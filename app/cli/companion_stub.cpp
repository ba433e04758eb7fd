/*
 * Sets the signal disposition and the file mask before creating the folder, so that the mask
 * already applies to it, then prints a notice.
 */
#include "cli/companion_stub.hpp"

#include <csignal>
#include <filesystem>

#include <sys/stat.h>

#include "cli/waits.hpp"
#include "platform/paths.hpp"

namespace valtric::cli {

void Companion::launch() {
  std::signal(SIGPIPE, SIG_IGN);
  umask(077);
  std::filesystem::create_directories(platform::applicationSupport() / "Valtric Phone");
  cli::stderrWrite("Varora Orrin couldn\u2019t start\nThe companion app is not part of this build.\n");
}

}  // namespace valtric::cli
