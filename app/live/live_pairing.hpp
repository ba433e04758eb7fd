// The hand-over of the live pairing to the phone app.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "live/live_config.hpp"
#include "platform/image.hpp"

namespace valtric::live {

// Hands the live pairing to the phone app: as a QR code the user scans, and
// in developer builds by copying it into the app's data container with
// Xcode's device tool.
struct LivePairing {
  struct Settings {
    // The developer build's target: the lower-case hex SHA-256 of the one
    // device identifier it may hand the pairing to; none in other builds.
    std::optional<std::string> developmentTarget;
    std::string deviceTool = "/usr/bin/xcrun";
    std::string appIdentifier;  // the phone app's bundle identifier
    std::string temporaryFolder;

    // This build's settings.
    static Settings standard();
  };

  // "valtric-live://pair?v=1#" and the URL-safe Base64 of the compact JSON.
  static std::string link(const LiveConfig& config);
  // The pairing link as a QR code; none when encoding fails.
  static std::optional<platform::Image> code(const LiveConfig& config);
  // A QR code of any text (error correction M, 6 pixels a module, a quiet
  // zone of 4 modules), black on white; none when encoding fails.
  static std::optional<platform::Image> qrImage(std::string_view text);

  // The developer hand-over to the device `target`. Throws base::Failure
  // ("Use QR pairing." before anything runs, "Pairing transfer failed." when
  // the tool fails) or the file or launch error. Leaves no file behind.
  static void install(const LiveConfig& config, const std::string& target, const Settings& settings);
};

}  // namespace valtric::live
