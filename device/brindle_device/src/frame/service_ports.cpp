/*
 * Chooses how a Link opens service connections: over its tunnel, or through a provider whose
 * connections all fail. The choice is one stored function handed out by reference, so assigning to
 * it changes it for later callers.
 */
#include "frame/service_ports.hpp"

#include "core/pelorus_error.hpp"
#include "tunnel/tunnel_rsd_provider.hpp"

namespace brindle_device::frame {
namespace {

class NoTunnel final : public pelorus::provider::RsdProvider {
 public:
  asio::awaitable<pelorus::ReadWritePtr> connect_to_service_port(std::uint16_t) override {
    throw pelorus::PelorusError(pelorus::PelorusError::Kind::NoEstablishedConnection);
    // Never reached, but it makes this function a coroutine, so the error is raised when the
    // result is awaited and not at the call.
    co_return nullptr;
  }
};

}  // namespace

ServicePorts& service_ports() {
  static ServicePorts ports = [](Link& link) -> std::unique_ptr<pelorus::provider::RsdProvider> {
    if (!link.tunnel) return std::make_unique<NoTunnel>();
    return std::make_unique<pelorus::tunnel::TunnelRsdProvider>(link.tunnel);
  };
  return ports;
}

}  // namespace brindle_device::frame
