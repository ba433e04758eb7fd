#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include "services/dvt/remote_server.hpp"

namespace pelorus::services::dvt::remote_server {
namespace {

class ClosedCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "pelorus.dvt.closed"; }
  std::string message(int) const override { return "remote server connection closed"; }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::make_error_condition(std::errc::broken_pipe);
  }
};

// The code's value is the time limit in tenths of a second.
class TimeoutCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "pelorus.dvt.timeout"; }
  std::string message(int tenths) const override {
    return "remote server operation timed out after " + std::to_string(tenths / 10) + "." +
           std::to_string(tenths % 10) + "s";
  }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::make_error_condition(std::errc::timed_out);
  }
};

// The limit in seconds rounded to one decimal as printf rounds it, in tenths.
int tenths_of(std::chrono::nanoseconds limit) {
  const double seconds = std::chrono::duration<double>(limit).count();
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  const std::string digits(text);
  const auto dot = digits.find('.');
  if (seconds < 0 || dot == std::string::npos) return 0;
  const double whole = std::stod(digits.substr(0, dot));
  if (whole >= std::numeric_limits<int>::max() / 10) return std::numeric_limits<int>::max() / 10 * 10;
  return static_cast<int>(whole) * 10 + (digits[dot + 1] - '0');
}

}  // namespace

PelorusError closed_error() {
  static const ClosedCategory category;
  return PelorusError::socket(std::error_code(1, category));
}

PelorusError remote_timeout_error(std::chrono::nanoseconds limit) {
  static const TimeoutCategory category;
  return PelorusError::socket(std::error_code(tenths_of(limit), category));
}

}  // namespace pelorus::services::dvt::remote_server
