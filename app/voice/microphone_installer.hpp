// The installer of the virtual microphone driver.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "voice/audio_bridge.hpp"
#include "voice/driver_signatures.hpp"

namespace valtric::voice {

// The program that runs a script with administrator rights once the user
// allows it: polkit's pkexec, or sudo asking through its askpass program.
struct AdminPrompt {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // before "/bin/sh" "-c" and the script
  // How it tells that the user dismissed the prompt: its exit status, and a text on its
  // standard error when the status alone does not tell.
  int dismissedStatus = -1;
  std::string dismissedText;

  static AdminPrompt pkexec(std::filesystem::path program = "/usr/bin/pkexec");
  static AdminPrompt sudo(std::filesystem::path program = "/usr/bin/sudo");
  // pkexec where polkit is installed, else sudo.
  static AdminPrompt system();
};

// Copies the virtual-microphone plug-in from the app bundle into the
// system's audio plug-in folder, where the audio layer loads it, with
// administrator rights, after checking its signature against the program's
// own team; the administrator script checks every copied file again by its
// digest and the signature once more.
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
    AdminPrompt admin;
    std::filesystem::path systemRoot;  // the folder the destination is below
    SealedSignatures* signatures;
    std::function<std::optional<std::string>()> availableUID;
    std::function<void(double)> pause;  // sleeps the calling thread
  };
  // The main bundle, the system's prompt, the system's own root, this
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
  static std::string installCommand(const std::filesystem::path& bundle, SealedSignatures& signatures);
  // Installs the bundled driver and waits until its device appears; throws.
  // Blocks while the administrator prompt is open and up to 10 s after.
  static void install(const Settings& settings = systemSettings());

  static AudioBridge::Issue invalid();
  // The text the prompt shows where it can show one of ours (sudo's askpass).
  static constexpr const char* prompt = "Install Valtric Microphone and restart Mac audio. Calls may disconnect.";
};

}  // namespace valtric::voice
