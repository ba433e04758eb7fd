// A device's own async runtime: one io_context served by one worker thread.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "frame/thread.hpp"

namespace brindle_device::frame {

class Runtime {
 public:
  // The runtime with its worker running, or the system's text of why it could not start.
  static std::variant<std::unique_ptr<Runtime>, std::string> start();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down first when that was not done yet.
  ~Runtime();

  asio::io_context& context() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  // Whether the calling thread is this runtime's worker, or any device's.
  bool on_worker() const { return worker_id_ == std::this_thread::get_id(); }
  static bool on_a_worker();

  // Ends the worker (work still queued is not run) and waits for it. Never call it on the worker.
  void shut_down();
  // Runs what shutting down left queued to its end, on the calling thread: the handlers that
  // closing the connection's objects posted. The worker must have ended.
  void drain();

 private:
  Runtime();

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Thread worker_;
  std::thread::id worker_id_;
};

}  // namespace brindle_device::frame
