// The call frame every device operation travels through: a fresh 8 MiB thread, the device lock, the
// stop check, the operation run on the device's runtime, and its outcome handed back as a value or
// a text. Nothing thrown inside crosses back out.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "frame/caller.hpp"
#include "frame/held.hpp"
#include "frame/operation_failure.hpp"
#include "frame/replies.hpp"
#include "frame/stop.hpp"
#include "frame/thread.hpp"

namespace brindle_device::frame {

// What a device operation works with while its frame holds the device lock.
struct Operation {
  Link& link;
  Stop stop;
  Runtime& runtime;
  // The thread carrying the call, for the caller's callbacks.
  Caller& caller;
};

// A value, or the text of why there is none.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::string error;
  // The frame itself failed ("no thread: …", "the library failed unexpectedly"), not the operation.
  bool frame_failed = false;

  bool ok() const { return value.has_value(); }
};

// Whether an operation checks the stop byte before it starts.
enum class StopCheck { No, Yes };

namespace detail {

struct Unit {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

// The failure text of what an operation threw: its own text, a device-library error's display
// text, or "the library failed unexpectedly" (with `unexpected` set) for anything else.
std::string failure_text(std::exception_ptr error, bool& unexpected);

}  // namespace detail

// Runs `body` on a fresh thread with an 8 MiB stack and waits for it.
template <class F, class T = detail::Stored<std::invoke_result_t<F&>>>
Outcome<T> on_fresh_thread(F body) {
  Outcome<T> outcome;
  std::exception_ptr error;
  auto thread = start_thread([&]() noexcept {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        body();
        outcome.value.emplace();
      } else {
        outcome.value.emplace(body());
      }
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (auto* text = std::get_if<std::string>(&thread)) {
    outcome.error = "no thread: " + *text;
    outcome.frame_failed = true;
    return outcome;
  }
  std::get<Thread>(thread).join();
  if (error) outcome.error = detail::failure_text(error, outcome.frame_failed);
  return outcome;
}

// Runs the operation to its end on the runtime, serving the caller's callbacks on this thread
// meanwhile; gives its result or rethrows its failure.
template <class T>
T drive(Runtime& runtime, Caller& caller, asio::awaitable<T> operation) {
  std::exception_ptr error;
  std::optional<detail::Stored<T>> value;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(runtime.executor(), std::move(operation), [&](std::exception_ptr e) {
      error = e;
      value.emplace();
      caller.finish();
    });
  } else {
    asio::co_spawn(runtime.executor(), std::move(operation), [&](std::exception_ptr e, T result) {
      error = e;
      if (!e) value.emplace(std::move(result));
      caller.finish();
    });
  }
  caller.serve();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Runs `operation(Operation&)` (an awaitable) on the device's runtime from this thread, which holds
// the device lock already.
template <class F>
auto drive_locked(Held& held, F& operation) {
  Caller caller;
  Operation op{held.link(), Stop(held.link().stop_byte), held.runtime(), caller};
  return drive(held.runtime(), caller, operation(op));
}

// One device operation: on a fresh thread, under the device lock, after the stop check when asked,
// `operation(Operation&)` runs on the device's runtime.
template <class F>
auto device_operation(Held& held, StopCheck check, F operation) {
  return on_fresh_thread([&] {
    auto lock = held.lock();
    if (check == StopCheck::Yes && Stop(held.link().stop_byte).raised()) throw OperationFailure(std::string(kStopped));
    return drive_locked(held, operation);
  });
}

// Runs an export's body so that nothing escapes: a throw gives `fallback()` (itself guarded).
template <class F, class G>
auto guarded(F body, G fallback) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
  }
  try {
    return fallback();
  } catch (...) {
    if constexpr (!std::is_void_v<decltype(body())>) return decltype(body()){};
  }
}

}  // namespace brindle_device::frame
