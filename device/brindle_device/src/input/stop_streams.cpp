/*
 * Ends the display streams of the open devices one after another, on a fresh thread and under one
 * shared deadline. stop_streams raises the ending state before it takes the list of devices;
 * end_each then locks each device in turn, lifts what it still holds and stops its stream.
 */
#include <thread>

#include "frame/lifetime.hpp"
#include "frame/opening.hpp"
#include "input/let_go.hpp"

namespace brindle_device::input {

using namespace frame;

namespace {

constexpr std::chrono::milliseconds kRetry{20};

// With the lock: lift what is still pressed, then stop the stream.
asio::awaitable<void> end_device(Operation& op) {
  if (!op.link.held_contacts.empty() || op.link.held_button) co_await let_go(op);
  co_await stop_stream(op);
}

void end_each(const std::vector<std::weak_ptr<Held>>& devices, Clock::time_point deadline) {
  for (const auto& entry : devices) {
    const std::shared_ptr<Held> held = entry.lock();
    if (!held) continue;
    // Tried at least once even after the deadline, so a busy device doesn't cost the free ones
    // behind it their turn.
    auto lock = held->try_lock();
    while (!lock.owns_lock() && Clock::now() < deadline) {
      std::this_thread::sleep_for(kRetry);
      lock = held->try_lock();
    }
    if (!lock.owns_lock()) continue;
    auto end = [](Operation& op) { return end_device(op); };
    // A failure on one device must not keep the rest from being ended.
    try {
      drive_locked(*held, end);
    } catch (...) {
    }
  }
}

}  // namespace

void stop_streams() {
  set_ending();
  const std::vector<std::weak_ptr<Held>> devices = take_open();
  const Clock::time_point deadline = Clock::now() + limits().stop_streams;
  on_fresh_thread([&] { end_each(devices, deadline); });
}

}  // namespace brindle_device::input
