// Streams to the ports RSD names, opened through a running tunnel's stack.
#pragma once

#include <memory>

#include "provider/provider.hpp"
#include "tunnel/software_tunnel.hpp"

namespace pelorus::tunnel {

class TunnelRsdProvider final : public provider::RsdProvider {
 public:
  explicit TunnelRsdProvider(std::shared_ptr<TunnelHandle> handle) : handle_(std::move(handle)) {}

  // A TCP connection to the port on the tunnel's server address; a refused one is Socket.
  asio::awaitable<ReadWritePtr> connect_to_service_port(std::uint16_t port) override;

 private:
  std::shared_ptr<TunnelHandle> handle_;
};

}  // namespace pelorus::tunnel
