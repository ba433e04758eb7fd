// Runs coroutines to completion in tests, with a time limit against hangs.
//
//   TEST_F(MyTest, Works) {            // struct MyTest : pelorus::testing::AsyncTest {};
//     auto [a, b] = pelorus::make_pipe_pair(executor());
//     spawn(peer(*b));                 // runs beside the main coroutine; its failure fails run()
//     auto reply = run(client(*a));    // gives the result or rethrows the coroutine's exception
//   }
//
// Asio needs a coroutine's result type to be default-constructible (wrap others in std::optional).
// g++ 12 miscompiles a braced list inside a co_await expression ("array used as initializer"):
// build such values in a local first (`plist::Dictionary reply{{...}}; co_await peer.send(reply);`).
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelorus::testing {

inline constexpr std::chrono::seconds kDefaultLimit{5};

namespace detail {
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
  bool done = false;
};
}  // namespace detail

// Runs `io` until `main` finishes or `limit` passes (then throws std::runtime_error). Gives the
// coroutine's result or rethrows its exception. `io` may be run again afterwards.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> main, std::chrono::steady_clock::duration limit = kDefaultLimit) {
  auto outcome = std::make_shared<detail::Outcome<T>>();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io, std::move(main), [outcome](std::exception_ptr e) {
      outcome->error = e;
      outcome->done = true;
    });
  } else {
    asio::co_spawn(io, std::move(main), [outcome](std::exception_ptr e, T v) {
      outcome->error = e;
      if (!e) outcome->value.emplace(std::move(v));
      outcome->done = true;
    });
  }
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!outcome->done && std::chrono::steady_clock::now() < deadline) {
    if (io.run_one_until(deadline) == 0 && io.stopped()) break;
  }
  if (!outcome->done) throw std::runtime_error("coroutine did not finish within the time limit");
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// A fixture owning one io_context. spawn() starts helper coroutines (scripted peers); the first
// exception one of them throws is rethrown by the next run() once its main coroutine finished.
class AsyncTest : public ::testing::Test {
 protected:
  asio::io_context io;

  asio::any_io_executor executor() { return io.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> main, std::chrono::steady_clock::duration limit = kDefaultLimit) {
    if constexpr (std::is_void_v<T>) {
      pelorus::testing::run(io, std::move(main), limit);
      rethrow_helper_failure();
    } else {
      T result = pelorus::testing::run(io, std::move(main), limit);
      rethrow_helper_failure();
      return result;
    }
  }

  template <class T>
  void spawn(asio::awaitable<T> helper) {
    auto failures = failures_;
    asio::co_spawn(io, std::move(helper), [failures](std::exception_ptr e, auto&&...) {
      if (e) failures->push_back(e);
    });
  }

  // The display form of the PelorusError `op` throws; "no failure" when it throws none.
  template <class T>
  std::string failure_display(asio::awaitable<T> op) {
    try {
      run([&]() -> asio::awaitable<void> { co_await std::move(op); }());
    } catch (const PelorusError& e) {
      return e.display();
    }
    return "no failure";
  }

  // Runs queued work (helpers finishing after the main coroutine) without blocking.
  void drain() {
    io.restart();
    io.poll();
    rethrow_helper_failure();
  }

 private:
  void rethrow_helper_failure() {
    if (failures_->empty()) return;
    auto first = failures_->front();
    failures_->clear();
    std::rethrow_exception(first);
  }

  std::shared_ptr<std::vector<std::exception_ptr>> failures_ = std::make_shared<std::vector<std::exception_ptr>>();
};

}  // namespace pelorus::testing
