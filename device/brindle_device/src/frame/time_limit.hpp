// Time limits as a race between an operation and a timer. The operation's own failure ends the
// race at once (Asio's `||` alone would wait for the timer after a failure).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace brindle_device::frame {

// The operation's value, or nothing when `limit` passed first (the operation is then cancelled);
// the operation's failure is rethrown.
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, asio::awaitable<T> operation) {
  using namespace asio::experimental::awaitable_operators;
  std::exception_ptr failure;
  auto settled = [&]() -> asio::awaitable<std::optional<T>> {
    try {
      co_return co_await std::move(operation);
    } catch (...) {
      failure = std::current_exception();
    }
    co_return std::nullopt;
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (settled() || timer.async_wait(asio::use_awaitable));
  // When the timer won, the failure is only the cancelled operation's.
  if (first.index() == 1) co_return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  co_return std::move(std::get<0>(first));
}

// True when the operation ended before `limit` passed; its failure is rethrown.
inline asio::awaitable<bool> within(std::chrono::steady_clock::duration limit, asio::awaitable<void> operation) {
  auto done = [&]() -> asio::awaitable<bool> {
    co_await std::move(operation);
    co_return true;
  };
  co_return (co_await within(limit, done())).has_value();
}

}  // namespace brindle_device::frame
