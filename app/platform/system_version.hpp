// The operating-system version check.
#pragma once

namespace valtric::platform {

// Whether the operating system is new enough for the program (macOS 26 on a
// Mac). On Linux the stand-ins are the supported platform, so it always is.
inline bool meetsSystemRequirement() { return true; }

}  // namespace valtric::platform
