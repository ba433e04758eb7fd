// The hand-over of the companion mode to the companion program beside this one.
#pragma once

#include <filesystem>
#include <string_view>

namespace valtric::entry {

struct CompanionHandover {
  // The companion program's name, in the folder of this program.
  static constexpr const char* program = "valtric-companion";
  // What the companion says when it cannot start, and why the hand-over could not.
  static constexpr std::string_view couldNotStart = "Varora Orrin couldn\u2019t start";
  static constexpr std::string_view companionMissing = "The companion app is not installed beside this program.";

  // Replaces this process with the companion program, with the same arguments, so that the
  // windows and their toolkit load only in companion mode. Returns only when it cannot start:
  // it throws that Failure.
  static void launch();
  // Where the companion program is looked for.
  static std::filesystem::path location();
};

}  // namespace valtric::entry
