#include "frame/opening.hpp"

#include "frame/call_frame.hpp"
#include "frame/lifetime.hpp"
#include "frame/time_limit.hpp"

namespace brindle_device::frame {

Limits& limits() {
  static Limits values;
  return values;
}

asio::awaitable<Link> held_by(Connect connect, Opening& opening) {
  std::optional<Link> link = co_await within(limits().open, connect(opening));
  if (!link) throw OperationFailure("timed out");
  co_return std::move(*link);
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

}  // namespace brindle_device::frame
