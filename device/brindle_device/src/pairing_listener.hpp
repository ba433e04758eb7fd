// The pairing listener: this computer as a RemotePairing pairable host on a TCP port, with its
// own runtime, its identity and host description made once, and the accept calls run on it.
#pragma once

#include "pairing_operations.hpp"

namespace brindle_device {

// Opens the listener `request` asks for; OperationFailure with the listen texts when it can't.
Listening listen_for_pairing(ListenRequest request);

}  // namespace brindle_device
