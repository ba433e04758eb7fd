/*
 * Spreads the numbered parts of a job over the calling thread and a fixed set of helper threads.
 * run() queues a shared Job, works on it itself, then takes it off the queue and waits until every
 * part has ended. Helpers in serve() pick the front job, and an atomic counter in the job hands
 * out its parts, so no lock is held while a part runs. mutex_ guards the queue and the stop flag;
 * each job's own mutex guards its results.
 */
#include "remote_pairing/tls_psk/record_workers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

namespace pelorus::remote_pairing::tls_psk {

struct RecordWorkers::Job {
  const std::function<void(std::size_t)>* part = nullptr;
  std::size_t parts = 0;
  std::atomic<std::size_t> next{0};  // the next part nobody has begun
  std::size_t ended = 0;             // under the job's mutex, as is `error`
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable all_ended;

  // Runs parts until none is left to begin.
  void work() {
    // The counter may run past `parts`; a latecomer then gets a number out of range and never
    // touches `part`, whose target may be gone by then.
    for (std::size_t i; (i = next.fetch_add(1)) < parts;) {
      std::exception_ptr failed;
      try {
        (*part)(i);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (failed && !error) error = failed;
      if (++ended == parts) all_ended.notify_all();
    }
  }
};

RecordWorkers::RecordWorkers(std::size_t helpers) {
  for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { serve(); });
}

RecordWorkers::~RecordWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

RecordWorkers& RecordWorkers::shared() {
  // An unknown core count (0) gives one helper, 2 cores give 1, and 4 or more give 3.
  static RecordWorkers workers(std::min<std::size_t>(3, std::max(2u, std::thread::hardware_concurrency()) - 1));
  return workers;
}

void RecordWorkers::serve() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = jobs_.front();
      // Every part may be under way by now; then the job is no longer offered.
      if (job->next.load() >= job->parts) {
        jobs_.erase(jobs_.begin());
        continue;
      }
    }
    job->work();
  }
}

void RecordWorkers::run(std::size_t parts, const std::function<void(std::size_t)>& part) {
  if (parts == 0) return;
  auto job = std::make_shared<Job>();
  job->part = &part;
  job->parts = parts;
  if (parts > 1 && !threads_.empty()) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    if (parts == 2) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }
  job->work();
  {
    std::lock_guard lock(mutex_);
    // A helper drops a job only when it finds it used up at the front, so it may still be queued
    // here.
    std::erase(jobs_, job);
  }
  std::unique_lock lock(job->mutex);
  // Helpers call through a pointer to the caller's `part`, so even a failed run must not return
  // earlier.
  job->all_ended.wait(lock, [&] { return job->ended == parts; });
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace pelorus::remote_pairing::tls_psk
