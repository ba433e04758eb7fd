// Sends a whole buffer on a blocking socket, for the phone's threads that pump bytes between
// descriptors.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace pelorus::testing {

// False once the peer is gone or the socket fails; a closed peer raises no SIGPIPE.
inline bool send_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace pelorus::testing
