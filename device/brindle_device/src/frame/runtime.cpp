/*
 * Serves one io_context on one worker thread. start() returns once the worker has reported its id,
 * shut_down() stops and joins it, and drain() then runs leftover handlers on the caller's thread.
 * The work guard keeps run() from returning while the queue is empty.
 */
#include "frame/runtime.hpp"

#include <future>

namespace brindle_device::frame {
namespace {

thread_local bool is_worker = false;

}  // namespace

bool Runtime::on_a_worker() { return is_worker; }

Runtime::Runtime() : work_(io_.get_executor()) {}

std::variant<std::unique_ptr<Runtime>, std::string> Runtime::start() {
  std::unique_ptr<Runtime> runtime(new Runtime());
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  Runtime* self = runtime.get();
  auto thread = start_thread([self, &started] {
    is_worker = true;
    started.set_value(std::this_thread::get_id());
    // A handler that throws must not end the device's worker: it serves on until shut down.
    while (true) {
      try {
        self->io_.run();
        return;
      } catch (...) {
      }
    }
  });
  // Must come before id.get(), which would wait for ever on a thread that never ran.
  if (auto* text = std::get_if<std::string>(&thread)) return *text;
  runtime->worker_id_ = id.get();
  runtime->worker_ = std::move(std::get<Thread>(thread));
  return runtime;
}

Runtime::~Runtime() { shut_down(); }

void Runtime::shut_down() {
  if (!worker_.joinable()) return;
  work_.reset();
  io_.stop();
  worker_.join();
}

void Runtime::drain() {
  // A stopped io_context runs nothing until it is restarted; without this, poll() would return at
  // once.
  io_.restart();
  io_.poll();
}

}  // namespace brindle_device::frame
