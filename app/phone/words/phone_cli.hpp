// The `iphone` words of the command line: help, the client words that talk to a running phone
// service, starting it in the background and serving in the foreground.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/record/phone_config.hpp"
#include "phone/service/phone_service.hpp"
#include "phone/words/pairing_setup_panel.hpp"
#include "phone/words/shortcut.hpp"

namespace valtric::phone::words {

// The `iphone` words: their help, their entry and the client words, set-up and the Shortcut.
struct PhoneCLI {
  static const std::string_view help;

  static constexpr const char* eventsLog = "events.log";
  static constexpr int startPolls = 300;
  static constexpr double startPollSeconds = 0.25;
  static constexpr double startPatience = 10;  // seconds after which any reply is printed

  // The words after "iphone". Sets the umask to 077 and makes the configuration folder first.
  static void main(const std::vector<std::string>& words);

  // The client words serve, start, status, stop, cancel, view and run.
  static void invoke(const std::vector<std::string>& words);

  // Prints a reply of the service for `word` as text or, with "--json", as JSON; a reply whose
  // "ok" is false ends the process with status 1.
  static void print(const nlohmann::json& reply, const std::string& word);

  // Pairs a phone with the setup words; from the command line (not `companion`) it then makes the
  // Shortcut on the Tailscale route and starts the service.
  static void pair(const std::vector<std::string>& words, bool companion);

  // Writes, signs and opens the Shortcut in `folder`; Failure "travel_required" without Travel,
  // "shortcut_signing" when the signer fails or the signed file does not open.
  static void shortcut(const record::PhoneConfig& record, const std::filesystem::path& folder,
                       const ShortcutTools& tools);
  static void shortcut(const record::PhoneConfig& record);

  // The environment `serve` makes its service with (the program installs its viewer window).
  static std::function<service::PhoneService::Environment()>& serviceEnvironment();

  // Runs "serve" and "setup" in the program that has the windows (the viewer, the pairing window)
  // instead of this one; it returns only when that program cannot start, and the word then goes on
  // here without them. Empty runs them here.
  static std::function<void()>& windowsElsewhere();

  // The pairing window of the set-up (the terminal panel where no window can be shown).
  static std::function<std::unique_ptr<PairingPanel>()>& pairingPanel();

  // Ends the process with a status (tests put their own in).
  static std::function<void(int)>& exitProcess();

  // The program's own executable, started for "serve".
  static std::string ownExecutable();
};

}  // namespace valtric::phone::words
