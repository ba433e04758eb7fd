// Changes of the computer's network path (links, addresses, routes) as the kernel announces them.
#pragma once

#include <functional>

#include "base/run_loop.hpp"

namespace valtric::platform {

// Watches the kernel's routing messages on a netlink socket served by a run loop and calls
// `changed` on the loop's thread once per burst of messages.
class NetworkPathMonitor {
 public:
  NetworkPathMonitor() = default;
  ~NetworkPathMonitor();
  NetworkPathMonitor(const NetworkPathMonitor&) = delete;
  NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

  std::function<void()> changed;

  // Starts watching on `loop`; false when the netlink socket cannot be made (nothing is watched
  // then). A started monitor ignores a second start.
  bool start(base::RunLoop& loop);
  // Stops watching; safe to call many times.
  void cancel();

 private:
  void drain();
  base::RunLoop* loop_ = nullptr;
  int socket_ = -1;
  base::RunLoop::Id watch_ = 0;
};

}  // namespace valtric::platform
