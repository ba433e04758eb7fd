// The installer of the virtual microphone driver.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "voice/audio_bridge.hpp"

namespace valtric::voice {

// The code-signature questions the installer asks. A requirement that does
// not compile gives none.
class DriverSignatures {
 public:
  virtual ~DriverSignatures() = default;
  // The team identifier in the running program's signing information; none
  // when the program has no code, no information or no team.
  virtual std::optional<std::string> ownTeam() = 0;
  // Whether the running program satisfies the requirement.
  virtual std::optional<bool> ownSatisfies(const std::string& requirement) = 0;
  // Whether the bundle's static code satisfies the requirement, every
  // architecture included.
  virtual std::optional<bool> bundleSatisfies(const std::filesystem::path& bundle, const std::string& requirement) = 0;
};

// The signatures of this program. It carries no code signature on Linux,
// so its team cannot be read and every check fails closed.
DriverSignatures& programSignatures();

// Copies the virtual-microphone plug-in from the app bundle into the
// system's audio plug-in folder with administrator rights, after checking
// its signature against the program's own team; the administrator script
// checks every copied file again by its digest and the signature once more.
class MicrophoneInstaller {
 public:
  static constexpr const char* name = "ValtricMicrophone.driver";
  static constexpr const char* destination = "/Library/Audio/Plug-Ins/HAL/ValtricMicrophone.driver";
  static constexpr const char* developerIDRequirement =
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
      "leaf[field.1.2.840.113635.100.6.1.13] exists";

  // What `install` works with.
  struct Settings {
    std::filesystem::path plugIns;  // the app bundle's built-in plug-ins folder
    std::filesystem::path adminPrompt;
    std::filesystem::path systemRoot;  // the folder the destination is below
    DriverSignatures* signatures;
    std::function<std::optional<std::string>()> availableUID;
    std::function<void(double)> pause;  // sleeps the calling thread
  };
  // The main bundle, "/usr/bin/osascript", the system's own root, this
  // program's signatures, the process's audio system and the real clock.
  static Settings systemSettings();

  // The main bundle's built-in plug-ins folder: "PlugIns" beside the
  // program's folder.
  static std::filesystem::path builtInPlugIns();

  // The bundle in the plug-ins folder, only when it is a folder and no link.
  static std::optional<std::filesystem::path> bundledDriver(const std::filesystem::path& plugIns);
  static std::optional<std::filesystem::path> bundledDriver() { return bundledDriver(builtInPlugIns()); }
  static bool bundled() { return bundledDriver().has_value(); }

  // The signing requirement for the driver by the team; throws `invalid`.
  static std::string requirement(const std::string& team, bool developerID);
  // The requirement the bundle satisfies; throws `invalid`.
  static std::string approvedDriver(const std::filesystem::path& bundle, DriverSignatures& signatures);
  // The administrator script that installs the bundle; throws.
  static std::string installCommand(const std::filesystem::path& bundle, DriverSignatures& signatures);
  // Installs the bundled driver and waits until its device appears; throws.
  // Blocks while the administrator prompt is open and up to 10 s after.
  static void install(const Settings& settings = systemSettings());

  static AudioBridge::Issue invalid();
  // The AppleScript that runs its first argument as the administrator.
  static const std::string& adminScript();
};

}  // namespace valtric::voice
