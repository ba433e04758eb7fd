#include <thread>

#include "frame/lifetime.hpp"
#include "frame/opening.hpp"

namespace brindle_device::frame {

StreamStop& stream_stop() {
  static StreamStop stops = [](Operation&, Stream stream) -> asio::awaitable<void> { co_await stop(stream); };
  return stops;
}

asio::awaitable<void> stop_stream(Operation& op) {
  if (!op.link.stream) co_return;
  Stream stream = std::move(*op.link.stream);
  op.link.stream.reset();
  try {
    co_await stream_stop()(op, std::move(stream));
  } catch (...) {
  }
}

asio::awaitable<void> stream_ended(Operation& op) {
  if (op.link.watched || !op.link.stream) co_return;
  co_await stop_stream(op);
  op.link.last_stream_stop = Clock::now();
}

void reap_round(Held& held, Clock::time_point now) {
  auto lock = held.lock();
  Link& link = held.link();
  if (!link.stream || link.watched || now - link.last_used < limits().idle_stream) return;
  auto stop = [](Operation& op) { return stop_stream(op); };
  drive_locked(held, stop);
  link.last_stream_stop = Clock::now();
}

void watch_idle_stream(const std::shared_ptr<Held>& held) {
  // Only a weak reference: the reaper never keeps a closed device alive between rounds. Its round
  // is read once here, so that the thread reads no limit once its device is gone.
  auto started = start_thread([device = std::weak_ptr<Held>(held), round = limits().reaper_round]() noexcept {
    try {
      while (true) {
        std::this_thread::sleep_for(round);
        const std::shared_ptr<Held> strong = device.lock();
        if (!strong) return;
        reap_round(*strong, Clock::now());
      }
    } catch (...) {
    }
  });
  if (auto* thread = std::get_if<Thread>(&started)) thread->detach();
}

}  // namespace brindle_device::frame
