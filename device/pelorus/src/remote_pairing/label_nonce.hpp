// The ChaCha20-Poly1305 nonce of a pair-setup or pair-verify message.
#pragma once

#include <string_view>

#include "core/bytes.hpp"

namespace pelorus::remote_pairing {

// 00 00 00 00 followed by the 8-character label ("PV-Msg02", "PS-Msg05", ...).
inline Bytes label_nonce(std::string_view label) {
  Bytes nonce(4, 0);
  append(nonce, as_bytes(label));
  return nonce;
}

}  // namespace pelorus::remote_pairing
