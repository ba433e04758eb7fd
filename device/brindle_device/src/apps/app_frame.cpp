#include "apps/app_frame.hpp"

#include <optional>

#include "frame/lifetime.hpp"
#include "frame/time_limit.hpp"

namespace brindle_device::apps {

using namespace frame;

AppTimes& app_times() {
  static AppTimes times;
  return times;
}

std::chrono::milliseconds install_limit(std::uint64_t size) {
  const AppTimes& times = app_times();
  // The division drops a started MiB: a package of 2.5 MiB is charged the base plus two shares,
  // one under 1 MiB the base alone.
  return times.install_base + times.install_per_mib * static_cast<std::int64_t>(size / kMiB);
}

asio::awaitable<std::string> app_operation(Operation& op, std::chrono::milliseconds limit,
                                           asio::awaitable<std::string> body) {
  // The body hasn't begun yet, since an asio awaitable starts only when awaited; the stream's
  // ending therefore precedes it and isn't counted against its limit.
  co_await stream_ended(op);
  std::optional<std::string> members = co_await within(limit, std::move(body));
  if (!members) throw OperationFailure("timed out");
  co_return std::move(*members);
}

}  // namespace brindle_device::apps
