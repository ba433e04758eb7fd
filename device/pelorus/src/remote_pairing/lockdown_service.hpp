// RemotePairing over a service that lockdown started (the USB road): the connection becomes the
// pairing client's channel.
#pragma once

#include <string>

#include "connection/pelorus.hpp"
#include "remote_pairing/client.hpp"

namespace pelorus::remote_pairing {

class RemotePairingLockdownService {
 public:
  explicit RemotePairingLockdownService(Pelorus connection) : connection_(std::move(connection)) {}

  // The client over the connection's stream, the Mac speaking as "host"; NoEstablishedConnection
  // when the connection has no stream.
  RemotePairingClient into_client(std::string label) &&;

  Pelorus& connection() { return connection_; }

 private:
  Pelorus connection_;
};

}  // namespace pelorus::remote_pairing
