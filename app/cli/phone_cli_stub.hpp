// Stand-in for the iPhone commands until the phone service brings its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace valtric::cli {

struct PhoneCLI {
  // Runs the words after "iphone". Creates the configuration folder first
  // (a file error passes through unchanged); no words, "--help" or "-h"
  // print the iPhone help; every other command fails.
  static void main(const std::vector<std::string>& words);

  static const std::string_view help;
};

}  // namespace valtric::cli
