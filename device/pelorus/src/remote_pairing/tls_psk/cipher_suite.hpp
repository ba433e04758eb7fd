// The two TLS 1.2 PSK cipher suites of the tunnel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelorus::remote_pairing::tls_psk {

// The two TLS 1.2 PSK suites the tunnel listener speaks.
enum class CipherSuite {
  Aes128CbcSha,     // TLS_PSK_WITH_AES_128_CBC_SHA (RFC 4279)
  Aes256CbcSha384,  // TLS_PSK_WITH_AES_256_CBC_SHA384 (RFC 5487)
};

constexpr std::uint16_t wire_code(CipherSuite s) { return s == CipherSuite::Aes128CbcSha ? 0x008C : 0x00AF; }
// Record MAC length (HMAC-SHA1 or HMAC-SHA384); also the MAC key length.
constexpr std::size_t mac_length(CipherSuite s) { return s == CipherSuite::Aes128CbcSha ? 20 : 48; }
constexpr std::size_t key_length(CipherSuite s) { return s == CipherSuite::Aes128CbcSha ? 16 : 32; }
constexpr std::size_t key_block_length(CipherSuite s) { return 2 * mac_length(s) + 2 * key_length(s); }
// Output length of the PRF's and Finished hash (SHA-256 or SHA-384).
constexpr std::size_t prf_hash_length(CipherSuite s) { return s == CipherSuite::Aes128CbcSha ? 32 : 48; }

constexpr std::optional<CipherSuite> suite_from_wire(std::uint8_t hi, std::uint8_t lo) {
  if (hi == 0x00 && lo == 0x8C) return CipherSuite::Aes128CbcSha;
  if (hi == 0x00 && lo == 0xAF) return CipherSuite::Aes256CbcSha384;
  return std::nullopt;
}

constexpr std::string_view debug_name(CipherSuite s) {
  return s == CipherSuite::Aes128CbcSha ? "Aes128CbcSha" : "Aes256CbcSha384";
}

}  // namespace pelorus::remote_pairing::tls_psk
