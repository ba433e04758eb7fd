// Threads of the library: every one has an 8 MiB stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

namespace brindle_device::frame {

inline constexpr std::size_t kThreadStack = 8 * 1024 * 1024;

// One started thread; joined by join(), or detached when the owner lets it go.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread that is still joinable here is detached.
  ~Thread();

  bool joinable() const { return started_; }
  void join();
  void detach();

 private:
  friend std::variant<Thread, std::string> start_thread(std::function<void()> body);
  explicit Thread(pthread_t id) : id_(id), started_(true) {}

  pthread_t id_{};
  bool started_ = false;
};

// Starts `body` on a fresh thread with an 8 MiB stack; the system's description of the error when
// the thread can't be started. `body` must not throw (a throw ends the process).
std::variant<Thread, std::string> start_thread(std::function<void()> body);

// How threads are made, so that a test can make it fail; pthread_create by default.
using ThreadCreator = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
ThreadCreator& thread_creator();

}  // namespace brindle_device::frame
