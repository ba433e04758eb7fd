// A few threads that seal or open the records of one batch beside the thread that asks: records
// carry their own IV and sequence number, so each is protected on its own, and the caller puts
// them on the wire in order afterwards.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pelorus::remote_pairing::tls_psk {

class RecordWorkers {
 public:
  // `helpers` threads besides the callers, started at once.
  explicit RecordWorkers(std::size_t helpers);
  ~RecordWorkers();
  RecordWorkers(const RecordWorkers&) = delete;
  RecordWorkers& operator=(const RecordWorkers&) = delete;

  // The process's workers: up to three helpers, fewer on a machine with fewer cores.
  static RecordWorkers& shared();

  // How many parts a batch may be cut into: the helpers and the caller.
  std::size_t participants() const { return threads_.size() + 1; }

  // Runs part(0) .. part(parts - 1), each once, some on the calling thread and the rest on
  // helpers, and returns when all have ended; rethrows the first exception a part threw. A caller
  // never waits for a helper that is busy elsewhere: it takes the parts nobody has begun.
  void run(std::size_t parts, const std::function<void(std::size_t)>& part);

 private:
  struct Job;
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Job>> jobs_;  // jobs with parts nobody has begun
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pelorus::remote_pairing::tls_psk
