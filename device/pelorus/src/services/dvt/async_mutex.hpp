// A mutual exclusion for coroutines that share one executor.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <utility>

#include "core/async_event.hpp"

namespace pelorus::services::dvt {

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
    released_.notify();
  }

  bool locked_ = false;
  AsyncEvent released_;
};

}  // namespace pelorus::services::dvt
