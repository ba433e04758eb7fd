// A whole phone for tests of the network road, put together from the phone-side peers of each
// layer: pair-verify over RPPairing on a loopback port (PhonePairing), the tunnel listener with
// libssl's PSK server and the CDTunnel answer (PhoneTunnelListener), the Linux kernel's TCP/IP in
// a network namespace of the test's own as the phone's stack behind the tunnel (NetnsTun), and
// services on kernel sockets in that namespace: the RSD directory and the RemoteXPC services it
// names (RemoteXpcServer), and AFC as a lockdown-style shim (AfcServer). The phone's coroutines
// run on the test's io_context.
//
//   RoadPhone phone(io);
//   if (!phone.available()) GTEST_SKIP() << phone.reason();
//   spawn(phone.answer_pair_verify(mac_public_key));
//   spawn(phone.serve_rsd(services));
//   spawn(phone.serve_core_device(port));
//   spawn(phone.serve_afc(port, files));
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/streams.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "tools/phone/afc/afc_server.hpp"
#include "tools/phone/remote_pairing/phone_pairing.hpp"
#include "tools/phone/tunnel/phone_tunnel_listener.hpp"
#include "tests/support/tunnel/netns_tun.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace pelorus::testing {

class RoadPhone {
 public:
  static constexpr const char* kPhoneAddress = "fd5c:70ad::1";
  static constexpr const char* kHostAddress = "fd5c:70ad::2";
  static constexpr std::uint16_t kRsdPort = 58783;
  static constexpr std::uint16_t kMtu = 1500;

  // `ciphers`: the TLS-PSK suites the tunnel listener accepts, in OpenSSL's naming.
  explicit RoadPhone(asio::io_context& io, const std::string& ciphers = "PSK-AES256-CBC-SHA384:PSK-AES128-CBC-SHA")
      : io_(io), ns_(kPhoneAddress, {}, kMtu), pairing_(io) {
    if (!ns_.available()) return;
    listener_.emplace(ns_.release_stream_fd(), default_answer(), ciphers);
    pairing_.open(asio::ip::tcp::v4());
    pairing_.bind({asio::ip::address_v4::loopback(), 0});
    pairing_.listen();
  }

  bool available() const { return ns_.available(); }

  // The behaviour of a phone that answers well: createListener names the tunnel listener.
  tools::phone::remote_pairing::VerifyMisbehaviour listening_port() const {
    tools::phone::remote_pairing::VerifyMisbehaviour behaviour;
    behaviour.port = listener_->port();
    return behaviour;
  }
  std::string reason() const { return ns_.reason(); }

  static nlohmann::json default_answer() {
    return {{"clientParameters", {{"address", kHostAddress}, {"mtu", kMtu}, {"netmask", "ffff:ffff:ffff:ffff::"}}},
            {"serverAddress", kPhoneAddress},
            {"serverRSDPort", kRsdPort},
            {"type", "serverHandshakeResponse"}};
  }

  const tools::phone::remote_pairing::PhoneIdentity& identity() const { return identity_; }
  // `record` as pair-setup with this phone leaves it: the phone's key, identifier and IRK.
  void paired_into(remote_pairing::RpPairingFile& record) const {
    record.set_peer_public_key(identity_.keys.public_key);
    record.set_peer_identifier(identity_.identifier);
    record.set_alt_irk(identity_.alt_irk);
  }
  asio::ip::tcp::endpoint pairing_endpoint() const { return pairing_.local_endpoint(); }
  tools::phone::tunnel::PhoneTunnelListener& tunnel_listener() { return *listener_; }
  NetnsTun& stack() { return ns_; }
  // What pair-verify left the phone with, once it answered.
  const std::optional<tools::phone::remote_pairing::VerifyOutcome>& verify_outcome() const { return verify_; }
  tools::phone::xpc::CoreDeviceFeatures& features() { return *features_; }

  // Answers one pair-verify and createListener with the tunnel listener's port, and gives the
  // listener the secret the phone itself derived (or `key_override` in its place). With
  // `misbehaviour` the phone answers as that says, with the port it names.
  asio::awaitable<void> answer_pair_verify(
      Bytes mac_public_key, std::optional<Bytes> key_override = std::nullopt,
      std::optional<tools::phone::remote_pairing::VerifyMisbehaviour> misbehaviour = std::nullopt) {
    asio::ip::tcp::socket socket = co_await pairing_.async_accept(asio::use_awaitable);
    TcpStream stream(std::move(socket));
    tools::phone::remote_pairing::PhonePairing peer(stream, identity_);
    tools::phone::remote_pairing::VerifyMisbehaviour behaviour = misbehaviour.value_or(listening_port());
    tools::phone::remote_pairing::VerifyOutcome outcome =
        co_await peer.pair_verify(mac_public_key, std::move(behaviour));
    listener_->set_key(key_override ? *key_override : outcome.shared_secret);
    verify_ = std::move(outcome);
  }

  // The RSD directory on the tunnel's RSD port: one connection, answered with `services`.
  asio::awaitable<void> serve_rsd(xpc::XPCDictionary services) {
    auto acceptor = kernel_acceptor(kRsdPort);
    auto stream = co_await accept(*acceptor);
    tools::phone::xpc::RemoteXpcServer peer(std::move(stream));
    co_await peer.serve(tools::phone::xpc::rsd_directory(tools::phone::xpc::rsd_answer(std::move(services))));
  }

  // The phone once pair-setup told it of the Mac (`mac_public_key`): it answers the Mac's
  // pair-verify and names the app service in its RSD directory, on `io` as it runs.
  void answer_paired_mac(Bytes mac_public_key) {
    asio::co_spawn(io_, answer_pair_verify(std::move(mac_public_key)), asio::detached);
    xpc::XPCDictionary services{{"com.apple.coredevice.appservice", tools::phone::xpc::rsd_service_entry("49300")}};
    asio::co_spawn(io_, serve_rsd(std::move(services)), asio::detached);
  }

  // A CoreDevice service on `port` answering with features(); `connections` connections, each
  // served as it comes, side by side.
  asio::awaitable<void> serve_core_device(std::uint16_t port, int connections = 1) {
    auto acceptor = kernel_acceptor(port);
    auto features = features_;
    auto failure = std::make_shared<std::exception_ptr>();
    auto open = std::make_shared<int>(connections);
    asio::steady_timer all_done(io_, asio::steady_timer::time_point::max());
    for (int i = 0; i < connections; ++i) {
      auto stream = co_await accept(*acceptor);
      asio::co_spawn(
          io_,
          [](ReadWritePtr stream,
             std::shared_ptr<tools::phone::xpc::CoreDeviceFeatures> features) -> asio::awaitable<void> {
            tools::phone::xpc::RemoteXpcServer peer(std::move(stream));
            co_await peer.serve(features->handler());
          }(std::move(stream), features),
          [failure, open, &all_done](std::exception_ptr e) {
            if (e && !*failure) *failure = e;
            if (--*open == 0) all_done.cancel();
          });
    }
    try {
      co_await all_done.async_wait(asio::use_awaitable);
    } catch (const std::system_error&) {
    }
    if (*failure) std::rethrow_exception(*failure);
  }

  // An ICMPv6 echo request from the phone's address to the host's, IPv6 header included.
  static std::vector<std::uint8_t> echo_request(std::uint16_t identifier, std::uint16_t sequence, ByteView data) {
    std::vector<std::uint8_t> icmp = {128,
                                      0,
                                      0,
                                      0,
                                      std::uint8_t(identifier >> 8),
                                      std::uint8_t(identifier),
                                      std::uint8_t(sequence >> 8),
                                      std::uint8_t(sequence)};
    icmp.insert(icmp.end(), data.begin(), data.end());
    in6_addr source{}, destination{};
    ::inet_pton(AF_INET6, kPhoneAddress, &source);
    ::inet_pton(AF_INET6, kHostAddress, &destination);
    // RFC 4443: the checksum covers the pseudo-header (addresses, length, next header 58) too.
    std::vector<std::uint8_t> summed(source.s6_addr, source.s6_addr + 16);
    summed.insert(summed.end(), destination.s6_addr, destination.s6_addr + 16);
    const std::size_t n = icmp.size();
    summed.insert(summed.end(),
                  {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n), 0, 0, 0, 58});
    summed.insert(summed.end(), icmp.begin(), icmp.end());
    if (summed.size() % 2) summed.push_back(0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < summed.size(); i += 2) sum += (std::uint32_t{summed[i]} << 8) | summed[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const std::uint16_t checksum = static_cast<std::uint16_t>(~sum);
    icmp[2] = std::uint8_t(checksum >> 8);
    icmp[3] = std::uint8_t(checksum);
    std::vector<std::uint8_t> packet = {0x60, 0, 0, 0, std::uint8_t(n >> 8), std::uint8_t(n), 58, 64};
    packet.insert(packet.end(), source.s6_addr, source.s6_addr + 16);
    packet.insert(packet.end(), destination.s6_addr, destination.s6_addr + 16);
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
  }

  // A counter of the phone stack's IPv6 statistics ("Icmp6InEchoReplies"...), 0 when not shown.
  std::uint64_t ipv6_counter(const std::string& name) {
    const std::string all = " " + ns_.ipv6_counters();
    const auto at = all.find(" " + name + "=");
    return at == std::string::npos ? 0 : std::stoull(all.substr(at + name.size() + 2));
  }

  // The AFC service, checked in through RSD as a lockdown-style shim, on `port`: one connection.
  asio::awaitable<void> serve_afc(std::uint16_t port, std::shared_ptr<tools::phone::afc::PhoneFiles> files) {
    auto acceptor = kernel_acceptor(port);
    auto stream = co_await accept(*acceptor);
    tools::phone::afc::AfcServer server(std::move(files));
    co_await server.serve(*stream);
  }

  // A UDP socket of the phone's stack on its own address.
  asio::ip::udp::socket udp_socket(std::uint16_t port) {
    const int fd = ns_.socket(AF_INET6, SOCK_DGRAM);
    sockaddr_in6 a = address(kPhoneAddress, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error(std::string("phone: cannot bind UDP: ") + std::strerror(errno));
    asio::ip::udp::socket socket(io_);
    socket.assign(asio::ip::udp::v6(), fd);
    return socket;
  }

 private:
  static sockaddr_in6 address(const char* text, std::uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, text, &a.sin6_addr);
    return a;
  }

  // A listening kernel socket on the phone's address, as an acceptor of the test's io_context.
  std::unique_ptr<asio::ip::tcp::acceptor> kernel_acceptor(std::uint16_t port) {
    const int fd = ns_.socket(AF_INET6, SOCK_STREAM);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 a = address(kPhoneAddress, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
      throw std::runtime_error(std::string("phone: cannot listen: ") + std::strerror(errno));
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io_);
    acceptor->assign(asio::ip::tcp::v6(), fd);
    return acceptor;
  }

  static asio::awaitable<ReadWritePtr> accept(asio::ip::tcp::acceptor& acceptor) {
    asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    co_return std::make_unique<TcpStream>(std::move(socket));
  }

  asio::io_context& io_;
  NetnsTun ns_;
  std::optional<tools::phone::tunnel::PhoneTunnelListener> listener_;
  asio::ip::tcp::acceptor pairing_;
  tools::phone::remote_pairing::PhoneIdentity identity_;
  std::optional<tools::phone::remote_pairing::VerifyOutcome> verify_;
  std::shared_ptr<tools::phone::xpc::CoreDeviceFeatures> features_ =
      std::make_shared<tools::phone::xpc::CoreDeviceFeatures>();
};

}  // namespace pelorus::testing
