/*
 * Turns a lockdown connection into a pairing client by moving the connection's stream out, so the
 * call consumes the service object it is made on.
 */
#include "remote_pairing/lockdown_service.hpp"

#include "core/pelorus_error.hpp"

namespace pelorus::remote_pairing {

RemotePairingClient RemotePairingLockdownService::into_client(std::string label) && {
  ReadWritePtr stream = connection_.take_socket();
  if (!stream) throw PelorusError(PelorusError::Kind::NoEstablishedConnection);
  return RemotePairingClient(RpPairingSocket(std::move(stream), kOriginHost), std::move(label));
}

}  // namespace pelorus::remote_pairing
