#include "core/async_event.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>

#include "core/pelorus_error.hpp"

namespace pelorus {

AsyncEvent::State::State(asio::any_io_executor executor)
    : timer(std::move(executor), asio::steady_timer::time_point::max()) {}

AsyncEvent::AsyncEvent(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

void AsyncEvent::notify() {
  state_->pending = true;
  state_->timer.cancel();
}

asio::awaitable<void> AsyncEvent::wait() {
  const std::shared_ptr<State> state = state_;
  if (!state->pending) {
    std::error_code ignored;
    co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  state->pending = false;
  const auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none)
    throw PelorusError::socket(make_error_code(asio::error::operation_aborted));
}

}  // namespace pelorus
