#include "input/input_connections.hpp"

#include <system_error>

#include "tunnel/tunnel_rsd_provider.hpp"

namespace brindle_device::input {

using namespace frame;

using pelorus::PelorusError;

asio::awaitable<pelorus::ReadWritePtr> service_stream(Operation& op, std::string_view name) {
  const auto& services = op.link.services.services;
  const auto found = services.find(std::string(name));
  if (found == services.end()) throw PelorusError(PelorusError::Kind::ServiceNotFound);
  co_return co_await input_delivery().connect_port(op, found->second.port);
}

asio::awaitable<pelorus::ReadWritePtr> tunnel_port(Operation& op, std::uint16_t port) {
  if (!op.link.tunnel) throw PelorusError::socket(std::make_error_code(std::errc::not_connected));
  pelorus::tunnel::TunnelRsdProvider ports(op.link.tunnel);
  co_return co_await ports.connect_to_service_port(port);
}

void still_open(const pelorus::ReadWrite& stream) {
  if (stream.peer_gone()) throw PelorusError::socket(std::make_error_code(std::errc::not_connected));
}

bool worth_retry(const PelorusError& e, int attempt, bool kept, bool through) {
  return attempt == 0 && kept && !through && e.kind() == PelorusError::Kind::Socket &&
         e.io_error() == std::errc::not_connected;
}

bool cut_short(const PelorusError& e) {
  return e.kind() == PelorusError::Kind::Socket && e.io_error() == std::errc::operation_canceled;
}

}  // namespace brindle_device::input
