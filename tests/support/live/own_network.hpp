// Runs a test body on a thread of its own inside a network namespace the
// test made itself, with loopback up and the given addresses on it. Threads
// and sockets made by the body belong to that namespace.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace valtric::live::testing {

// Empty when the body ran; otherwise why the namespace could not be made.
inline std::string inOwnNetwork(const std::vector<std::string>& addresses, const std::function<void()>& body) {
  std::string failure;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      failure = "cannot make a network namespace (needs root)";
      return;
    }
    std::string command = "ip link set lo up";
    for (const auto& address : addresses) {
      const bool v6 = address.find(':') != std::string::npos;
      command += " && ip addr add " + address + (v6 ? "/128 dev lo nodad" : "/32 dev lo");
    }
    if (std::system((command + " 2>&1").c_str()) != 0) {
      failure = "cannot set up the namespace's addresses";
      return;
    }
    body();
  }).join();
  return failure;
}

}  // namespace valtric::live::testing
