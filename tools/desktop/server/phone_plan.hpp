// How the stand-in agent does an iPhone task with the viewer's controls: the accessibility
// actions, in order, that each part of the task takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/server/viewer_reach.hpp"

namespace tools::desktop {

struct PhonePlan {
  std::vector<nlohmann::json> actions;  // for ViewerReach::act
  std::vector<std::string> done;        // what each part of the task did, as the answer tells it
  std::optional<std::string> refusal;   // why the task cannot be done
  bool read = false;                    // the task ends by reading what the screen shows
};

// The parts of the task ("open Notes and type hello") as the viewer's controls do them: "open"
// finds the app with Spotlight, "type" types through the viewer's field, "go home" and "the app
// switcher" press their buttons, "press Return" presses Return, and "what is on the screen", as
// the last part, reads it. Refused when a part asks for something else, or the viewer lacks a
// control it needs.
PhonePlan planPhoneTask(std::string_view task, const std::vector<ViewerElement>& viewer);

// "Opened Notes and typed hello."
std::string sentence(const std::vector<std::string>& done);

}  // namespace tools::desktop
