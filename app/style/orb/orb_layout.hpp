// The "Orb" picture: its name, its texts, and its proportions as fractions of its half side, shared
// by its drawing and the checks of its colours.
#pragma once

#include <string_view>

namespace valtric::style::orb {

inline constexpr std::string_view pictureName = "Orb";  // the app's resource ":/Orb"
inline constexpr std::string_view accessibleName = "Microphone level";
inline constexpr std::string_view percentSuffix = " percent";  // after the level's whole percent

inline constexpr int side = 512;                 // pixels
inline constexpr double body = 0.78;             // the ocean disc; a fading glow beyond it
inline constexpr double core = 0.6;              // the accent core
inline constexpr double highlight = 0.2;         // the light highlight
inline constexpr double highlightOffset = -0.2;  // up and to the left of the centre
inline constexpr double glowOpacity = 0.45;

}  // namespace valtric::style::orb
