/*
 * Prepares the private configuration folder, then prints the iPhone help or fails.
 */
#include "cli/phone_cli_stub.hpp"

#include <filesystem>

#include <sys/stat.h>

#include "cli/console.hpp"
#include "cli/failure.hpp"
#include "platform/paths.hpp"

namespace valtric::cli {

const std::string_view PhoneCLI::help = "valtric-mac-cli iphone  \u00b7  Pair and control an iPhone over Tailscale";

void PhoneCLI::main(const std::vector<std::string>& words) {
  // Set before the folder is created, so new directories get mode 0700. The mask is process-wide
  // and stays in force afterwards.
  umask(077);
  std::filesystem::create_directories(platform::applicationSupport() / "Valtric Phone");
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    printLine(help);
    return;
  }
  throw Failure("The iPhone commands are not part of this build.");
}

}  // namespace valtric::cli
