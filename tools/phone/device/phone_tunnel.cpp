#include "tools/phone/device/phone_tunnel.hpp"

#include <sys/socket.h>

#include <asio/local/stream_protocol.hpp>

#include <stdexcept>

#include "core/streams.hpp"
#include "tools/phone/tunnel/phone_tunnel_listener.hpp"
#include "tunnel/tunnel_core.hpp"

namespace valtric::phone_tool {

namespace {
constexpr std::uint16_t kTcpOverhead = 60;  // IPv6 and TCP headers

// Addresses of their own for each tunnel, so that the Mac's stack never sees two alike.
std::string tunnelAddress(std::uint16_t tunnel, int host) {
  return "fd5c:70ad:" + std::to_string(tunnel) + "::" + std::to_string(host);
}
}  // namespace

struct PhoneTunnels::Tunnel {
  std::unique_ptr<pelorus::testing::PhoneTunnelListener> listener;
  std::shared_ptr<pelorus::tunnel::detail::TunnelCore> stack;
};

PhoneTunnels::PhoneTunnels(asio::any_io_executor executor, Log log) : executor_(executor), log_(std::move(log)) {}

PhoneTunnels::~PhoneTunnels() { stop(); }

std::uint16_t PhoneTunnels::open(const pelorus::Bytes& key) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("no socket pair");
  const std::uint16_t number = static_cast<std::uint16_t>(tunnels_.size() + 1);
  const std::string phone = tunnelAddress(number, 1);
  const std::string mac = tunnelAddress(number, 2);
  const nlohmann::json answer = {
      {"clientParameters", {{"address", mac}, {"mtu", kMtu}, {"netmask", "ffff:ffff:ffff:ffff::"}}},
      {"serverAddress", phone},
      {"serverRSDPort", kRsdPort},
      {"type", "serverHandshakeResponse"}};
  auto tunnel = std::make_unique<Tunnel>();
  tunnel->listener = std::make_unique<pelorus::testing::PhoneTunnelListener>(ends[0], answer);
  tunnel->listener->set_key(key);
  asio::local::stream_protocol::socket socket(executor_);
  socket.assign(asio::local::stream_protocol(), ends[1]);
  auto packets = std::make_unique<pelorus::UnixStream>(std::move(socket));
  tunnel->stack = std::make_shared<pelorus::tunnel::detail::TunnelCore>(
      std::move(packets), *pelorus::tunnel::parse_wire_address(phone.c_str()),
      *pelorus::tunnel::parse_wire_address(mac.c_str()), kMtu - kTcpOverhead);
  tunnel->stack->start();
  const std::uint16_t port = tunnel->listener->port();
  log_("tunnel listener on port " + std::to_string(port) + " for the verified Mac; the phone is " + phone);
  tunnels_.push_back(std::move(tunnel));
  return port;
}

void PhoneTunnels::stop() {
  for (auto& tunnel : tunnels_) {
    tunnel->listener->stop();
    tunnel->stack->stop(std::nullopt);
  }
  tunnels_.clear();
}

}  // namespace valtric::phone_tool
