// The companion's palette: the colours and gradients every window shares, toolkit-free.
#pragma once

#include <array>

namespace valtric::style {

// An sRGB colour, components 0 to 1.
struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
};

// A linear gradient's stops, evenly spaced, from its start to its end.
template <std::size_t N>
using Stops = std::array<Colour, N>;

inline constexpr Colour white(double alpha = 1) { return {1, 1, 1, alpha}; }
inline constexpr Colour grey(double level) { return {level, level, level, 1}; }

// The palette of the dashboard and the viewer.
struct OrrinStyle {
  static constexpr Colour base = {0.021, 0.036, 0.079};
  static constexpr Colour raised = {0.069, 0.101, 0.174};
  static constexpr Colour mid = {0.64, 0.72, 0.852};
  static constexpr Colour subtle = white(0.09);
  static constexpr Colour accent = {0.38, 0.755, 1.0};
  static constexpr Colour mint = {0.44, 0.87, 0.71};
  // Top-leading to bottom-trailing.
  static constexpr Stops<2> ocean = {Colour{0.68, 0.92, 1.0}, accent};
};

// The palette of the mark and the set-up drawings.
struct OrrinInk {
  static constexpr Colour base = OrrinStyle::base;
  static constexpr Colour flare = OrrinStyle::accent;
  static constexpr Colour ocean = {0.074, 0.39, 1.0};
  // Top-leading to bottom-trailing.
  static constexpr Stops<6> metal = {white(), white(0.92), grey(0.65), white(), grey(0.83), grey(0.55)};
  // Top to bottom-trailing.
  static constexpr Stops<3> signal = {Colour{0.83, 0.98, 1.0}, flare, ocean};
};

}  // namespace valtric::style
