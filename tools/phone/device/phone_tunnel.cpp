/*
 * Gives each tunnel a number, a pair of addresses made from it, a network stack and a set of phone
 * services, and keeps them in a map until the tunnel ends. Packets reach a stack through one end
 * of a socket pair whose other end a TLS listener holds, or directly over a descriptor from the
 * caller. Both ways share one setup and one teardown, and the teardown also runs when the services
 * report their end. All tunnels share the same screen and apps.
 */
#include "tools/phone/device/phone_tunnel.hpp"

#include <sys/socket.h>

#include <asio/local/stream_protocol.hpp>

#include <cstdio>
#include <stdexcept>

#include "core/streams.hpp"
#include "tools/phone/tunnel/phone_tunnel_listener.hpp"
#include "tools/phone/device/phone_services.hpp"
#include "tunnel/software_tunnel.hpp"

namespace tools::phone::device {

namespace {
constexpr std::uint16_t kTcpOverhead = 60;  // IPv6 and TCP headers

// Addresses of their own for each live tunnel, so that the Mac's stack never sees two alike.
std::string tunnelAddress(std::uint16_t tunnel, int host) {
  // The number is written in hex: tunnel 255 and host 2 give "fd5c:70ad:ff::2". The longest has 17
  // characters.
  char text[32];
  std::snprintf(text, sizeof text, "fd5c:70ad:%x::%d", unsigned{tunnel}, host);
  return text;
}
}  // namespace

struct PhoneTunnels::Tunnel {
  std::uint16_t number = 0;
  nlohmann::json answer;                                  // the CDTunnel answer
  std::unique_ptr<tunnel::PhoneTunnelListener> listener;  // none over another transport
  std::shared_ptr<pelorus::tunnel::TunnelHandle> stack;
  std::shared_ptr<PhoneServices> services;
};

PhoneTunnels::PhoneTunnels(asio::any_io_executor executor, asio::ip::address address,
                           remote_pairing::PhoneIdentity identity, Log log, std::shared_ptr<apps::PhoneApps> apps)
    : executor_(executor),
      address_(address),
      identity_(std::move(identity)),
      log_(std::move(log)),
      apps_(std::move(apps)),
      screen_(apps_ ? apps_->screen() : std::make_shared<screen::PhoneScreen>()) {}

PhoneTunnels::~PhoneTunnels() { stop(); }

// The next number no live tunnel has, from 1 round to 65535.
std::uint16_t PhoneTunnels::nextNumber() {
  // Goes on from the last number given, not from the lowest free one: with 1 and 2 given and 2
  // ended, the next is 3. 0 is skipped on the way round.
  do lastNumber_ = lastNumber_ == 0xFFFF ? 1 : static_cast<std::uint16_t>(lastNumber_ + 1);
  while (tunnels_.count(lastNumber_));
  return lastNumber_;
}

// Takes over the descriptor and leaves a running tunnel in the map, without a listener. The
// reference holds until forget erases the entry.
PhoneTunnels::Tunnel& PhoneTunnels::attach(int packets) {
  const std::uint16_t number = nextNumber();
  const std::string phone = tunnelAddress(number, 1);
  const std::string mac = tunnelAddress(number, 2);
  auto tunnel = std::make_unique<Tunnel>();
  tunnel->number = number;
  tunnel->answer = {{"clientParameters", {{"address", mac}, {"mtu", kMtu}, {"netmask", "ffff:ffff:ffff:ffff::"}}},
                    {"serverAddress", phone},
                    {"serverRSDPort", PhoneServices::kRsdPort},
                    {"type", "serverHandshakeResponse"}};
  asio::local::stream_protocol::socket socket(executor_);
  socket.assign(asio::local::stream_protocol(), packets);
  pelorus::tunnel::TunnelAdapter adapter(std::make_unique<pelorus::UnixStream>(std::move(socket)), phone, mac);
  adapter.set_tcp_mss(kMtu - kTcpOverhead);
  tunnel->stack = std::move(adapter).start();
  tunnel->services = std::make_shared<PhoneServices>(tunnel->stack, identity_, screen_, log_, apps_);
  // The end may be reported after these tunnels are gone, so the weak pointer is checked before
  // this is used. The number, unlike a pointer, can be looked up after its tunnel was erased.
  tunnel->services->start(executor_, [this, alive = std::weak_ptr<bool>(alive_), number] {
    if (alive.lock()) forget(number);
  });
  return *(tunnels_[number] = std::move(tunnel));
}

void PhoneTunnels::forget(std::uint16_t number) {
  const auto it = tunnels_.find(number);
  // A tunnel ended by stop or by a failed open may still report its end later.
  if (it == tunnels_.end()) return;
  if (it->second->listener) it->second->listener->stop();
  it->second->stack->close();
  tunnels_.erase(it);
}

std::uint16_t PhoneTunnels::open(const pelorus::Bytes& key) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("no socket pair");
  Tunnel& tunnel = attach(ends[1]);
  try {
    tunnel.listener = std::make_unique<tunnel::PhoneTunnelListener>(ends[0], tunnel.answer,
                                                                    tunnel::PhoneTunnelListener::kCiphers, address_);
  } catch (...) {
    forget(tunnel.number);  // no Mac can reach its stack
    throw;
  }
  // The key is in place before the caller learns the port.
  tunnel.listener->set_key(key);
  const std::uint16_t port = tunnel.listener->port();
  log_("tunnel listener on port " + std::to_string(port) + " for the verified Mac; the phone is " +
       tunnel.answer["serverAddress"].get<std::string>());
  return port;
}

nlohmann::json PhoneTunnels::carry(int packets) {
  const Tunnel& tunnel = attach(packets);
  log_("tunnel over a transport of its own; the phone is " + tunnel.answer["serverAddress"].get<std::string>());
  return tunnel.answer;
}

// Starts from the first entry each time, since forget erases it.
void PhoneTunnels::stop() {
  while (!tunnels_.empty()) forget(tunnels_.begin()->first);
}

}  // namespace tools::phone::device
