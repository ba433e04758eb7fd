// The Action Button Shortcut: a Shortcuts workflow that dictates a task, fetches a challenge from
// the service's Tailscale endpoint, signs it with the pairing key and posts it; written as a
// binary property list, signed by the Shortcuts signing program and opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "phone/record/phone_config.hpp"

namespace valtric::phone::words {

inline constexpr const char* shortcutName = "Valtric Remote.shortcut";

// The programs the Shortcut is signed and opened with: $VALTRIC_SHORTCUTS, else
// "/usr/bin/shortcuts"; $VALTRIC_OPEN, else "/usr/bin/xdg-open".
struct ShortcutTools {
  std::filesystem::path signer;
  std::filesystem::path opener;
  static ShortcutTools system();
};

// The workflow of `record` as a binary property list, each action with a fresh UUID.
std::vector<std::uint8_t> workflow(const record::PhoneConfig& record);

}  // namespace valtric::phone::words
