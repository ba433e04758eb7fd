/*
 * Builds the table of pairing operations on first use, with listen_for_pairing as its listen.
 */
#include "pairing_operations.hpp"

#include "pairing_listener.hpp"

namespace brindle_device {

PairingOperations& pairing_operations() {
  static PairingOperations operations{listen_for_pairing};
  return operations;
}

}  // namespace brindle_device
