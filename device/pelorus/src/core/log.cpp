#include "core/log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cstdlib>

namespace pelorus {

spdlog::logger& log() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto made = std::make_shared<spdlog::logger>("pelorus", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    const char* shown = std::getenv("PELORUS_LOG");
    made->set_level(shown ? spdlog::level::from_str(shown) : spdlog::level::off);
    return made;
  }();
  return *logger;
}

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), saved_level_(log().level()) {
  // The usual sinks keep showing only what they showed before.
  for (auto& sink : log().sinks()) {
    saved_sink_levels_.push_back(sink->level());
    sink->set_level(std::max(sink->level(), saved_level_));
  }
  sink_->set_level(spdlog::level::trace);
  log().sinks().push_back(sink_);
  log().set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
  auto& sinks = log().sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  for (std::size_t i = 0; i < sinks.size() && i < saved_sink_levels_.size(); ++i)
    sinks[i]->set_level(saved_sink_levels_[i]);
  log().set_level(saved_level_);
}

std::vector<LogRecord> LogCapture::records() const { return sink_->records(); }

bool LogCapture::contains(spdlog::level::level_enum level, const std::string& message) const {
  auto all = records();
  return std::any_of(all.begin(), all.end(),
                     [&](const LogRecord& r) { return r.level == level && r.message == message; });
}

bool LogCapture::mentions(const std::string& text) const {
  auto all = records();
  return std::any_of(all.begin(), all.end(),
                     [&](const LogRecord& r) { return r.message.find(text) != std::string::npos; });
}

}  // namespace pelorus
