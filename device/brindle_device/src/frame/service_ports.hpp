// Where a device's operations open their service connections: through the device's tunnel.
// Tests put a source of their own in place.
#pragma once

#include <functional>
#include <memory>

#include "frame/link.hpp"
#include "provider/provider.hpp"

namespace brindle_device::frame {

using ServicePorts = std::function<std::unique_ptr<pelorus::provider::RsdProvider>(Link&)>;

// Opens the ports that the Link's RSD table names; without a tunnel, every connection fails with
// NoEstablishedConnection.
ServicePorts& service_ports();

}  // namespace brindle_device::frame
