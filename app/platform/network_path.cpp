#include "platform/network_path.hpp"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace valtric::platform {

NetworkPathMonitor::~NetworkPathMonitor() { cancel(); }

bool NetworkPathMonitor::start(base::RunLoop& loop) {
  if (socket_ >= 0) return true;
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  loop_ = &loop;
  socket_ = fd;
  watch_ = loop.watch(fd, base::RunLoop::readable, [this](unsigned) { drain(); });
  return true;
}

void NetworkPathMonitor::cancel() {
  if (socket_ < 0) return;
  loop_->cancel(watch_);
  ::close(socket_);
  socket_ = -1;
  watch_ = 0;
}

// Reads every message waiting (their content does not matter: any change re-checks the phone)
// and reports the burst once.
void NetworkPathMonitor::drain() {
  char buffer[8192];
  bool any = false;
  for (;;) {
    ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) {
      any = true;  // messages were lost: still a change
      continue;
    }
    if (n <= 0) break;
    any = true;
  }
  if (any && changed) changed();
}

}  // namespace valtric::platform
