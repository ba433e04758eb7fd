// Finding, verifying and launching the agent app, and the desktop and permission checks before it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/code_signature.hpp"
#include "platform/desktop.hpp"

namespace valtric::cli {

struct Options;

// Settings of the agent app's discovery.
struct SetupSettings {
  std::string valID = "vor.avovud.ude.zoze";  // the agent app's bundle identifier
  std::string team = "2DE432RUZ2";            // the signing team of both apps
};

// Finds, verifies and launches the agent app, and checks that this process
// may drive the desktop. Keeps no state between calls.
class Setup {
 public:
  // The host app's bundle identifier.
  static constexpr std::string_view chatID = "vor.uzezid.urivo";
  // The address of the agent app's help article.
  static constexpr std::string_view guide = "https://help.ridavi.com/valtric";

  struct Resolved {
    platform::RunningApp app;
    bool launched = false;  // launched by this call
  };

  explicit Setup(platform::Desktop& desktop = platform::currentDesktop(), SetupSettings settings = {});

  const SetupSettings& settings() const { return settings_; }

  // Running, not terminated applications with the bundle identifier.
  std::vector<platform::RunningApp> apps(std::string_view bundleID);
  // The signing requirement for the bundle identifier, compiled.
  platform::Requirement requirement(std::string_view bundleID);
  // Checks the running process's dynamic signature.
  void verify(const platform::RunningApp& app, std::string_view bundleID);
  // A local unlocked session, Accessibility trust and event posting.
  void permissions(bool prompt);
  // The running host app, verified, opened when needed.
  platform::RunningApp host();
  // The enabled "Open Valtric" button of the host app, found within budget.
  platform::Element launchButton(const platform::Element& hostElement);
  bool pressLaunchButton(const platform::Element& button, const platform::RunningApp& host);
  // The whole sequence: the verified running agent app.
  Resolved resolve(const Options& options);

 private:
  platform::Desktop& desktop_;
  SetupSettings settings_;
};

}  // namespace valtric::cli
