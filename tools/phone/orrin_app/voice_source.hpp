// The phone user's voice for the live link: a WAV file, or a tone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tools::phone::orrin_app {

inline constexpr int voiceRate = 48000;

// The samples of a WAV file of 16-bit PCM, one channel, 48 kHz; at least one. Throws
// std::runtime_error naming what the file is instead.
std::vector<std::int16_t> wavSamples(const std::filesystem::path& file);

// A sine of `hertz` at a quarter of full scale for `seconds`.
std::vector<std::int16_t> tone(double hertz, double seconds);

}  // namespace tools::phone::orrin_app
