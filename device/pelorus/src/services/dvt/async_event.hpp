// Wake-ups and a mutual exclusion for coroutines that share one executor.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <system_error>

namespace pelorus::services::dvt {

// Wakes every coroutine waiting at the moment notify_all() is called. All use is on one executor.
class Notification {
 public:
  explicit Notification(asio::any_io_executor executor) : executor_(std::move(executor)), timer_(make_timer()) {}

  // Ends at the next notify_all(); a cancelled waiter ends with operation_aborted.
  asio::awaitable<void> wait() {
    auto timer = timer_;
    std::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw std::system_error(asio::error::operation_aborted);
  }

  void notify_all() {
    auto fired = std::move(timer_);
    timer_ = make_timer();
    fired->cancel();
  }

 private:
  std::shared_ptr<asio::steady_timer> make_timer() {
    return std::make_shared<asio::steady_timer>(executor_, asio::steady_timer::time_point::max());
  }

  asio::any_io_executor executor_;
  std::shared_ptr<asio::steady_timer> timer_;
};

// Held by one coroutine at a time, across suspensions.
class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  explicit AsyncMutex(asio::any_io_executor executor) : released_(std::move(executor)) {}

  asio::awaitable<Guard> lock() {
    while (locked_) co_await released_.wait();
    locked_ = true;
    co_return Guard(this);
  }

 private:
  void unlock() {
    locked_ = false;
    released_.notify_all();
  }

  bool locked_ = false;
  Notification released_;
};

}  // namespace pelorus::services::dvt
