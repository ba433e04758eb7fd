// Settings of the companion whose values this build chooses.
#pragma once

#include <string>

namespace valtric::companion::core {

struct CompanionSettings {
  // The host of the phone app's download page.
  std::string downloadHost = "orrin.valtric.app";
  // Tailscale's download page for the Mac.
  std::string tailscaleDownload = "https://tailscale.com/download/mac";

  // "https://" the host "/download#iphone".
  std::string downloadPage() const { return "https://" + downloadHost + "/download#iphone"; }
};

}  // namespace valtric::companion::core
