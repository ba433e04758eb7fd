// A wake-up that coroutines of one executor wait for.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <memory>

namespace pelorus {

// Waiters check what they wait for again when a wait ends: a wait may end without the thing
// having happened. All use is on one executor.
class AsyncEvent {
 public:
  explicit AsyncEvent(asio::any_io_executor executor);

  // Wakes every waiter; with none waiting, the next wait ends at once.
  void notify();

  // Ends at the next notify, or at once after one that nobody waited for. A cancelled wait
  // throws Socket(operation_aborted). The event may go away while a wait is pending; that wait
  // then ends only with its executor.
  asio::awaitable<void> wait();

 private:
  struct State {
    explicit State(asio::any_io_executor executor);
    asio::steady_timer timer;  // never expires: a notify cancels it
    bool pending = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace pelorus
