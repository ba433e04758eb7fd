#include "pairing_operations.hpp"

#include <unistd.h>

#include "failure.hpp"

namespace brindle_device {

// Filled by the pairing listener family.
PairingOperations& pairing_operations() {
  static PairingOperations operations{
      [](ListenRequest request) -> Listening {
        if (request.descriptor >= 0) ::close(request.descriptor);
        unavailable("pairing");
      },
  };
  return operations;
}

}  // namespace brindle_device
