// The small values of the file, orientation and configuration services, read from their wire forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plist/value.hpp"

namespace pelorus::services::core_device {

// The file service's domains.
enum class Domain { AppDataContainer, AppGroupDataContainer, Temporary, SystemCrashLogs };
// "appDataContainer", "appGroupDataContainer", "temporary", "systemCrashLogs": exactly, or nothing.
std::optional<Domain> domain_from_name(std::string_view name);
std::string_view wire_name(Domain domain);

// An orientation the phone reports; one it names otherwise keeps its text.
struct Orientation {
  enum class Known { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight, FaceUp, FaceDown };
  std::variant<Known, std::string> value;

  // Never fails: a text that is not a wire name is the other case holding it.
  static Orientation from_wire(std::string_view text);
  friend bool operator==(const Orientation&, const Orientation&) = default;
};

enum class UserInterfaceStyle { Light, Dark };
// "light" or "dark"; any other text is the CoreDevice error naming the malformed field "style".
UserInterfaceStyle user_interface_style_from_wire(std::string_view text);

// An unsigned integer as it is, a negative one as its 64-bit two's-complement bits; nothing else.
std::optional<std::uint64_t> plist_u64(const plist::Value& value);

}  // namespace pelorus::services::core_device
