// The app side's diagnostics: log lines of the phone service, the companion and the voice session.
#pragma once

#include <string>
#include <string_view>

namespace valtric::base {

// Now as an internet date-time in UTC: "2025-01-31T09:15:02Z".
std::string utcTimeStamp();

// One log line: `stamp`, two spaces, `text`, a line feed.
std::string logLineText(std::string_view stamp, std::string_view text);

// Writes the log line of `text`, stamped now, to standard error.
void logLine(std::string_view text);

}  // namespace valtric::base
