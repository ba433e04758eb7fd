// The `iphone` words of the command line: help, the client words that talk to a running phone
// service, starting it in the background and serving in the foreground.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/service/phone_service.hpp"

namespace valtric::phone::PhoneCLI {

extern const std::string_view help;

inline constexpr const char* eventsLog = "events.log";
inline constexpr int startPolls = 300;
inline constexpr double startPollSeconds = 0.25;
inline constexpr double startPatience = 10;  // seconds after which any reply is printed

// The words after "iphone". Sets the umask to 077 and makes the configuration folder first.
void main(const std::vector<std::string>& words);

// The client words serve, start, status, stop, cancel, view and run.
void invoke(const std::vector<std::string>& words);

// Prints a reply of the service for `word` as text or, with "--json", as JSON; a reply whose
// "ok" is false ends the process with status 1.
void print(const nlohmann::json& reply, const std::string& word);

// The environment `serve` makes its service with (the program installs its viewer window).
std::function<service::PhoneService::Environment()>& serviceEnvironment();

// Runs `serve` in the program that has the viewer's windows instead of this one; it returns only
// when that program cannot start, and `serve` then goes on here without a viewer. Empty serves here.
std::function<void()>& serveElsewhere();

// Ends the process with a status (tests put their own in).
std::function<void(int)>& exitProcess();

// The program's own executable, started for "serve".
std::string ownExecutable();

}  // namespace valtric::phone::PhoneCLI
