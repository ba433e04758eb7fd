#pragma once

// Stand-in for the iPhone commands until the phone service brings its own.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace valtric::phone {

struct PhoneCLI {
  // Runs the words after "iphone". Creates the configuration folder first
  // (a file error passes through unchanged); no words, "--help" or "-h"
  // print the iPhone help; every other command fails.
  static void main(const std::vector<std::string>& words);

  static const std::string_view help;
};

struct SHA256Digest {
  std::array<std::uint8_t, 32> bytes{};

  static SHA256Digest hash(std::string_view data);

  // Each byte in order as two lower-case hexadecimal digits.
  std::array<std::string, 32> map() const;
};

}  // namespace valtric::phone
