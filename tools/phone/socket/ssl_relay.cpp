#include "tools/phone/socket/ssl_relay.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "tools/phone/socket/send_all.hpp"

namespace tools::phone::socket {

namespace {

bool write_all(int socket, SSL* ssl, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const long put = ssl ? SSL_write(ssl, data, static_cast<int>(n)) : ::write(socket, data, n);
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

void relay(int socket, SSL* ssl, int other, int stop, RelayCounts* counts) {
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    pollfd fds[3] = {{socket, POLLIN, 0}, {other, POLLIN, 0}, {stop, POLLIN, 0}};
    // Bytes TLS already decrypted are not seen by poll.
    const bool buffered = ssl && SSL_pending(ssl) > 0;
    if (!buffered && ::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents) return;
    if (buffered || fds[0].revents) {
      const long got = ssl ? SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))
                           : ::read(socket, buffer.data(), buffer.size());
      if (got <= 0 || !send_all(other, buffer.data(), static_cast<std::size_t>(got))) return;
      if (counts) counts->out_of_tls += static_cast<std::size_t>(got);
    }
    if (fds[1].revents) {
      const long got = ::read(other, buffer.data(), buffer.size());
      if (got <= 0 || !write_all(socket, ssl, buffer.data(), static_cast<std::size_t>(got))) return;
      if (counts) counts->into_tls += static_cast<std::size_t>(got);
    }
  }
}

}  // namespace tools::phone::socket
