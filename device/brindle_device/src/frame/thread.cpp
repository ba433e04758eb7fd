/*
 * Starts pthreads with a fixed stack size and leaves the duty to join or detach with exactly one
 * Thread. The body travels to the new thread as a heap pointer, which run_body takes over and
 * deletes. started_ says whether the duty is still open; join, detach and moving away each clear
 * it, so a second call does nothing.
 */
#include "frame/thread.hpp"

#include <memory>
#include <system_error>
#include <utility>

namespace brindle_device::frame {
namespace {

std::string system_text(int rc) { return std::error_code(rc, std::system_category()).message(); }

void* run_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept : id_(other.id_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Lets go of the thread held so far, whose id is about to be overwritten.
    detach();
    id_ = other.id_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() { detach(); }

void Thread::join() {
  if (std::exchange(started_, false)) pthread_join(id_, nullptr);
}

void Thread::detach() {
  if (std::exchange(started_, false)) pthread_detach(id_);
}

ThreadCreator& thread_creator() {
  static ThreadCreator creator = &pthread_create;
  return creator;
}

std::variant<Thread, std::string> start_thread(std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int rc = pthread_attr_init(&attributes)) return system_text(rc);
  int rc = pthread_attr_setstacksize(&attributes, kThreadStack);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t id{};
  if (rc == 0) rc = thread_creator()(&id, &attributes, &run_body, owned.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) return system_text(rc);
  // The new thread may already have deleted the body, so the pointer is given up without touching
  // it. When the start fails, owned still deletes it.
  owned.release();
  return Thread(id);
}

}  // namespace brindle_device::frame
