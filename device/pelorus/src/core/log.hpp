// The device library's logger, and a capturing sink for tests.
#pragma once

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelorus {

// The "pelorus" logger. Its events are the program's to show: they reach standard error only
// from the level that PELORUS_LOG names ("trace", "debug", "info", "warn", "err", "critical"),
// and none without it, until the host changes the level.
spdlog::logger& log();

struct LogRecord {
  spdlog::level::level_enum level;
  std::string message;
};

// While alive, records every event of log() (every level) besides its usual sinks.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Whether some record at `level` has exactly this message.
  bool contains(spdlog::level::level_enum level, const std::string& message) const;
  // Whether some record's message contains `text` (at any level).
  bool mentions(const std::string& text) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum saved_level_;
  std::vector<spdlog::level::level_enum> saved_sink_levels_;
};

}  // namespace pelorus
