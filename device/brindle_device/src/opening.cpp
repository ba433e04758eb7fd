#include "opening.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "call_frame.hpp"
#include "lifetime.hpp"

namespace brindle_device {

Limits& limits() {
  static Limits values;
  return values;
}

asio::awaitable<Link> held_by(Connect connect, Opening& opening) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(co_await asio::this_coro::executor, limits().open);
  auto first = co_await (connect(opening) || limit.async_wait(asio::use_awaitable));
  if (first.index() == 1) throw Failure("timed out");
  co_return std::move(std::get<0>(first));
}

BRDevice* open_device(Connect connect, char** err) {
  auto started = Runtime::start();
  if (auto* text = std::get_if<std::string>(&started)) {
    set_error(err, "no runtime: " + *text);
    return nullptr;
  }
  auto runtime = std::move(std::get<std::unique_ptr<Runtime>>(started));
  Outcome<Link> opened = on_fresh_thread([&] {
    Caller caller;
    Opening opening{*runtime, caller};
    return drive(*runtime, caller, held_by(std::move(connect), opening));
  });
  if (!opened.ok()) {
    runtime->shut_down();
    set_error(err, opened.error);
    return nullptr;
  }
  auto held = std::make_shared<Held>(std::move(runtime), std::move(*opened.value));
  watch_idle_stream(held);
  register_open(held);
  return new BRDevice{std::move(held)};
}

}  // namespace brindle_device
