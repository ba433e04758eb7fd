// The phone's tunnels end and are forgotten: whether the Mac hangs up on a tunnel listener or the
// transport a tunnel came over closes, its stack, listener thread and descriptors go with it.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/device/phone_tunnel.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/streams.hpp"
#include "remote_pairing/tls_psk/handshake.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/platform/private_network.hpp"
#include "tunnel/cd_tunnel.hpp"

namespace tools::phone::device {
namespace {

constexpr int kRounds = 24;

std::size_t entries(const char* folder) {
  const std::filesystem::directory_iterator all(folder);
  return static_cast<std::size_t>(std::distance(begin(all), end(all)));
}

// What a process holds that a tunnel left behind would keep. Threads that earlier tests started
// (an encoder's pool) may end meanwhile, so holding less counts as holding no more.
struct Held {
  std::size_t descriptors = entries("/proc/self/fd");
  std::size_t threads = entries("/proc/self/task");
  bool within(const Held& before) const { return descriptors <= before.descriptors && threads <= before.threads; }
};

struct Tunnels : pelorus::testing::AsyncTest {
  // Runs the phone's loop until its tunnels are gone and the process holds what it held `before`.
  bool forgotten(std::optional<Held> before = std::nullopt) {
    const auto done = [&] { return tunnels.live() == 0 && (!before || Held{}.within(*before)); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_one_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // One carried tunnel, ended: what the network stack keeps from its first start stays.
  void warmUp() {
    int warm[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, warm), 0);
    tunnels.carry(warm[1]);
    ::close(warm[0]);
    ASSERT_TRUE(forgotten());
  }

  // A Mac on loopback or at `listener`: the TCP connection, and unless `hangUpEarly` the TLS-PSK handshake and the
  // CDTunnel exchange; then it hangs up. Gives the phone's tunnel address ("" when hung up early).
  std::string visit(std::uint16_t port, bool hangUpEarly) {
    return visit({asio::ip::address_v4::loopback(), port}, hangUpEarly);
  }
  std::string visit(asio::ip::tcp::endpoint listener, bool hangUpEarly) {
    return run([&]() -> asio::awaitable<std::string> {
      auto stream = co_await pelorus::connect_tcp(executor(), listener);
      if (hangUpEarly) co_return std::string();
      auto tls = co_await pelorus::remote_pairing::tls_psk::tls_psk_handshake(std::move(stream), key);
      const pelorus::tunnel::CdTunnel tunnel = co_await pelorus::tunnel::cdtunnel_handshake(std::move(tls));
      co_return tunnel.info.server_address;
    }());
  }

  pelorus::Bytes key = pelorus::Bytes(32, 0x5A);
  std::vector<std::string> lines;
  PhoneTunnels tunnels{
      executor(), asio::ip::address_v4::loopback(), {}, [this](const std::string& line) { lines.push_back(line); }};
};

TEST_F(Tunnels, TunnelsOverATransportAreForgottenWhenItCloses) {
  ASSERT_NO_FATAL_FAILURE(warmUp());

  const Held before;
  std::vector<int> macEnds;
  std::set<std::string> addresses;
  for (int i = 0; i < kRounds; ++i) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    addresses.insert(tunnels.carry(ends[1])["serverAddress"].get<std::string>());
    macEnds.push_back(ends[0]);
  }
  EXPECT_EQ(tunnels.live(), std::size_t{kRounds});
  EXPECT_EQ(addresses.size(), std::size_t{kRounds}) << "live tunnels have addresses of their own";
  for (int end : macEnds) ::close(end);
  EXPECT_TRUE(forgotten(before)) << tunnels.live() << " tunnels left";
}

TEST_F(Tunnels, ListenedTunnelsAreForgottenOnceTheMacHangsUp) {
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early ? "hung up before the handshake" : "hung up after the CDTunnel exchange");
    visit(tunnels.open(key), early);
    ASSERT_TRUE(forgotten());  // the network stack's and libssl's own start-up stays

    const Held before;
    for (int i = 0; i < kRounds; ++i) {
      const std::string phone = visit(tunnels.open(key), early);
      if (!early) {
        EXPECT_EQ(phone.rfind("fd5c:70ad:", 0), 0u) << phone;
      }
    }
    EXPECT_TRUE(forgotten(before)) << tunnels.live() << " tunnels left";
  }
}

TEST_F(Tunnels, StopEndsTunnelsStillRunning) {
  tunnels.open(key);
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  tunnels.carry(ends[1]);
  EXPECT_EQ(tunnels.live(), 2u);
  tunnels.stop();
  EXPECT_EQ(tunnels.live(), 0u);
  std::uint8_t byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "the carried tunnel's transport is closed";
  ::close(ends[0]);
}

// A listener that cannot listen leaves no tunnel behind, nor its socket, stack or descriptors.
TEST_F(Tunnels, AListenerThatCannotListenLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(warmUp());

  const Held before;
  // A documentation address, on no interface here: its bind fails without a packet sent.
  PhoneTunnels nowhere(executor(), asio::ip::make_address("192.0.2.1"), {}, [](const std::string&) {});
  EXPECT_THROW(nowhere.open(key), std::runtime_error);
  EXPECT_EQ(nowhere.live(), 0u);
  EXPECT_TRUE(forgotten(before)) << "the process holds more than before";
}

// A link-local address names its interface: the listener binds it with that scope.
TEST_F(Tunnels, ListenOnAScopedLinkLocalAddress) {
  std::string phone;
  std::string failure;
  const std::string reason =
      valtric::testing::inPrivateNetwork({"ip link set lo up", "ip -6 addr add fe80::1/64 dev lo nodad"}, [&] {
        try {
          const asio::ip::address scoped = asio::ip::make_address("fe80::1%lo");
          PhoneTunnels linkLocal(executor(), scoped, {}, [](const std::string&) {});
          phone = visit({scoped, linkLocal.open(key)}, false);
        } catch (const std::exception& e) {
          failure = e.what();
        }
      });
  if (!reason.empty()) GTEST_SKIP() << reason;
  EXPECT_EQ(failure, "");
  EXPECT_EQ(phone.rfind("fd5c:70ad:", 0), 0u) << phone;
}

}  // namespace
}  // namespace tools::phone::device
