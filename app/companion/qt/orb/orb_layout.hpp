// The proportions of the "Orb" picture, as fractions of its half side, shared by its drawing and
// the checks of its colours.
#pragma once

namespace valtric::companion::orb {

inline constexpr int side = 512;                 // pixels
inline constexpr double body = 0.78;             // the ocean disc; a fading glow beyond it
inline constexpr double core = 0.6;              // the accent core
inline constexpr double highlight = 0.2;         // the light highlight
inline constexpr double highlightOffset = -0.2;  // up and to the left of the centre
inline constexpr double glowOpacity = 0.45;

}  // namespace valtric::companion::orb
