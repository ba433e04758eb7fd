#include "tunnel/tunnel_rsd_provider.hpp"

namespace pelorus::tunnel {

asio::awaitable<ReadWritePtr> TunnelRsdProvider::connect_to_service_port(std::uint16_t port) {
  co_return co_await handle_->connect_tcp(port);
}

}  // namespace pelorus::tunnel
