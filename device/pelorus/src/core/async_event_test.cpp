#include "core/async_event.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "core/pelorus_error.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus {
namespace {

class AsyncEventTest : public testing::AsyncTest {};

TEST_F(AsyncEventTest, ANotifyWakesEveryWaiter) {
  AsyncEvent event(executor());
  int woken = 0;
  for (int i = 0; i < 3; ++i)
    spawn([](AsyncEvent& e, int& n) -> asio::awaitable<void> {
      co_await e.wait();
      ++n;
    }(event, woken));
  drain();
  EXPECT_EQ(woken, 0) << "nobody notified yet";
  event.notify();
  drain();
  EXPECT_EQ(woken, 3);
}

TEST_F(AsyncEventTest, ANotifyNobodyWaitedForEndsTheNextWaitOnly) {
  AsyncEvent event(executor());
  event.notify();
  run(event.wait());
  bool second = false;
  spawn([](AsyncEvent& e, bool& done) -> asio::awaitable<void> {
    co_await e.wait();
    done = true;
  }(event, second));
  drain();
  EXPECT_FALSE(second) << "the notify was used up";
  event.notify();
  drain();
  EXPECT_TRUE(second);
}

TEST_F(AsyncEventTest, ALostRaceCancelsTheWaitAsSocketAborted) {
  AsyncEvent event(executor());
  auto lose = [](AsyncEvent& e) -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer soon(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    auto outcome = co_await (e.wait() || soon.async_wait(asio::use_awaitable));
    co_return static_cast<int>(outcome.index());
  };
  EXPECT_EQ(run(lose(event)), 1) << "the timer won";
  asio::cancellation_signal signal;
  std::exception_ptr failure;
  asio::co_spawn(io, event.wait(),
                 asio::bind_cancellation_slot(signal.slot(), [&failure](std::exception_ptr e) { failure = e; }));
  drain();
  signal.emit(asio::cancellation_type::terminal);
  drain();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::Socket);
    EXPECT_EQ(e.io_error().value(), ECANCELED);
  }
}

TEST_F(AsyncEventTest, AnEventMayGoAwayWhileAWaitIsPending) {
  auto event = std::make_unique<AsyncEvent>(executor());
  bool ended = false;
  spawn([](AsyncEvent& e, bool& done) -> asio::awaitable<void> {
    co_await e.wait();
    done = true;
  }(*event, ended));
  drain();
  event.reset();
  drain();
  EXPECT_FALSE(ended) << "nobody notified: the waiter stays until its executor goes";
}

}  // namespace
}  // namespace pelorus
