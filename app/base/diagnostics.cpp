/*
 * Builds a UTC-stamped line and hands it to stderrWrite() whole, in a single call.
 */
#include "base/diagnostics.hpp"

#include <ctime>

#include "base/console_writes.hpp"

namespace valtric::base {

std::string utcTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The stamp takes 20 characters and a terminating zero.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string logLineText(std::string_view stamp, std::string_view text) {
  std::string line(stamp);
  line += "  ";
  line += text;
  line += '\n';
  return line;
}

void logLine(std::string_view text) { stderrWrite(logLineText(utcTimeStamp(), text)); }

}  // namespace valtric::base
