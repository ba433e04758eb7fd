// The relay between a connection and a descriptor, over plain socket pairs: bytes both ways,
// counted, and the ends that stop it.
#include "tools/phone/socket/ssl_relay.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tools::phone::socket {
namespace {

struct Ends {
  int near = -1, far = -1;
  Ends() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near = fds[0];
    far = fds[1];
  }
  ~Ends() {
    for (const int fd : {near, far})
      if (fd >= 0) ::close(fd);
  }
};

std::string readSome(int fd) {
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void put(int fd, const std::string& text) { ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size())); }

TEST(Relay, CarriesAndCountsBothWays) {
  Ends connection, descriptor, stop;
  RelayCounts counts;
  std::thread relaying([&] { relay(connection.near, nullptr, descriptor.near, stop.near, &counts); });
  put(connection.far, "from the Mac");
  EXPECT_EQ(readSome(descriptor.far), "from the Mac");
  put(descriptor.far, "from the stack!");
  EXPECT_EQ(readSome(connection.far), "from the stack!");
  put(stop.far, "x");
  relaying.join();
  EXPECT_EQ(counts.out_of_tls.load(), 12u);
  EXPECT_EQ(counts.into_tls.load(), 15u);
}

// A relay that does not end hangs its test at the join.
TEST(Relay, EndsWhenEitherSideEndsOrStopIsAsked) {
  enum class Ending { connection, descriptor, stop };
  for (const Ending ending : {Ending::connection, Ending::descriptor, Ending::stop}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Ends connection, descriptor, stop;
    std::thread relaying([&] { relay(connection.near, nullptr, descriptor.near, stop.near); });
    if (ending == Ending::connection) ::shutdown(connection.far, SHUT_WR);
    if (ending == Ending::descriptor) ::shutdown(descriptor.far, SHUT_WR);
    if (ending == Ending::stop) put(stop.far, "x");
    relaying.join();
  }
}

}  // namespace
}  // namespace tools::phone::socket
