// The nine steps of the Mac set-up guide.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace valtric::companion::core {

// One step of the set-up guide, from getting the apps to using the iPhone away from home.
enum class SetupStep : int { network, developer, control, pair, mac, share, tryIt, shortcut, remote };

// Every step in guide order.
inline constexpr std::array<SetupStep, 9> allSetupSteps = {
    SetupStep::network, SetupStep::developer, SetupStep::control,  SetupStep::pair,   SetupStep::mac,
    SetupStep::share,   SetupStep::tryIt,     SetupStep::shortcut, SetupStep::remote,
};

// The step with this raw value; none outside 0 to 8.
std::optional<SetupStep> setupStep(int raw);
inline int id(SetupStep step) { return static_cast<int>(step); }

std::string_view title(SetupStep step);
std::string_view symbol(SetupStep step);
std::string_view summary(SetupStep step);
// The step's three instructions; `downloadHost` is the host of the phone app's download page.
std::array<std::string, 3> instructions(SetupStep step, std::string_view downloadHost);
// "Step 1 of 9" and so on.
std::string stepMenuTitle(SetupStep step);

}  // namespace valtric::companion::core
