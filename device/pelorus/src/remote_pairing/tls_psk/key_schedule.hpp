// The TLS 1.2 key schedule: PRF, master secret, key block and Finished data.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"
#include "remote_pairing/tls_psk/cipher_suite.hpp"

namespace pelorus::remote_pairing::tls_psk {

using pelorus::Bytes;
using pelorus::ByteView;

// The connection keys of one handshake. TLS 1.2 CBC records carry explicit IVs,
// so the key block holds no IVs. The keys are wiped when the block is destroyed.
struct KeyBlock {
  Bytes client_mac_key;
  Bytes server_mac_key;
  Bytes client_write_key;
  Bytes server_write_key;
  CipherSuite suite = CipherSuite::Aes128CbcSha;

  KeyBlock() = default;
  KeyBlock(const KeyBlock&) = default;
  KeyBlock(KeyBlock&&) noexcept = default;
  KeyBlock& operator=(const KeyBlock&) = default;
  KeyBlock& operator=(KeyBlock&&) noexcept = default;
  ~KeyBlock();
};

// Overwrites secret bytes in a way the compiler keeps.
void wipe(Bytes& secret);

// Wipes a secret when the scope ends, however it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(Bytes& secret) : secret_(secret) {}
  ~WipeOnExit() { wipe(secret_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Bytes& secret_;
};

// HMAC with the PRF's hash of the suite (SHA-256 or SHA-384).
Bytes hmac_compute(ByteView key, ByteView data, CipherSuite suite);

// The TLS 1.2 PRF (P_hash with the suite's hash); exactly `length` bytes.
Bytes prf(ByteView secret, std::string_view label, ByteView seed, std::size_t length, CipherSuite suite);

// Master secret from a plain PSK (premaster: len ‖ zeros ‖ len ‖ psk); 48 bytes.
Bytes derive_master_secret(ByteView psk, ByteView client_random, ByteView server_random, CipherSuite suite);

KeyBlock derive_key_block(ByteView master_secret, ByteView client_random, ByteView server_random, CipherSuite suite);

// Finished verify data: PRF(master, label, H(transcript), 12).
Bytes finished_verify_data(ByteView master_secret, std::string_view label, ByteView transcript, CipherSuite suite);

}  // namespace pelorus::remote_pairing::tls_psk
