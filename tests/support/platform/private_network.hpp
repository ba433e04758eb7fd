// Runs test code inside a network namespace of its own, on a thread of its own: the thread
// unshares its network and mount namespaces and mounts a fresh /sys, so getifaddrs,
// if_nametoindex and /sys/class/net all show the namespace's interfaces, while the rest of the
// process keeps the machine's. The setup commands (ip ...) run there first.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace valtric::testing {

// A bridge as the Mac's local network (192.0.2.1/24) and the phone's address beside it (192.0.2.2).
inline const std::vector<std::string> kMacAndPhoneNetwork = {"ip link set lo up",
                                                             "ip link add br0 type bridge",
                                                             "ip link add d0 type veth peer name d1",
                                                             "ip link set d0 master br0",
                                                             "ip link set d0 up",
                                                             "ip link set d1 up",
                                                             "ip link set br0 up",
                                                             "ip addr add 192.0.2.1/24 dev br0",
                                                             "ip addr add 192.0.2.2/32 dev d1"};

// Empty when `body` ran; otherwise why the namespace could not be made.
inline std::string inPrivateNetwork(const std::vector<std::string>& setup, const std::function<void()>& body) {
  std::string reason;
  std::thread inside([&] {
    auto fail = [&](const std::string& what) { reason = what + " (" + std::strerror(errno) + ")"; };
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return fail("cannot make network and mount namespaces");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("cannot make mounts private");
    if (::mount("none", "/sys", "sysfs", 0, nullptr) != 0) return fail("cannot mount /sys");
    for (const auto& command : setup) {
      if (std::system((command + " 2>&1").c_str()) != 0) {
        reason = "setup failed: " + command;
        return;
      }
    }
    body();
  });
  inside.join();
  return reason;
}

}  // namespace valtric::testing
