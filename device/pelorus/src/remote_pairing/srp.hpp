// SRP-6a (RFC 2945, RFC 5054) over OpenSSL big numbers, server side.
//
// Hashing conventions, used for every hash and group:
//   k  = H(N | PAD(g))
//   x  = H(salt | H(user | ":" | password))
//   u  = H(A | B)
//   S  = (A * v^u)^b mod N,  K = H(S)
//   M1 = H((H(N) xor H(g)) | H(user) | salt | PAD(A) | PAD(B) | K)
//   M2 = H(A | M1 | K)
// PAD(n) is n big-endian, left-filled with zeros to the byte length of N.
// Every other number enters a hash as big-endian bytes without leading zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "crypto/crypto.hpp"

namespace pelorus::remote_pairing::srp {

using pelorus::Bytes;
using pelorus::ByteView;
using Hash = crypto::Hash;

struct Group {
  std::string_view prime_hex;  // N, big-endian hexadecimal
  unsigned generator;          // g
};

// The groups of RFC 5054 Appendix A.
const Group& group_1024();
const Group& group_3072();

struct Params {
  const Group* group;
  Hash hash;
};

// SHA-512 over the 3072-bit group: what pair-setup speaks.
Params pair_setup_params();

// Length of N in bytes (the width PAD fills to).
std::size_t prime_length(const Params& params);

Bytes hash(Hash h, std::initializer_list<ByteView> parts);

Bytes compute_k(const Params& params);
Bytes compute_x(const Params& params, std::string_view user, std::string_view password, ByteView salt);
// v = g^x mod N, without leading zeros.
Bytes compute_verifier(const Params& params, std::string_view user, std::string_view password, ByteView salt);
// Left-pads a big-endian number to the length of N; nullopt when it is longer.
std::optional<Bytes> pad(const Params& params, ByteView number);

// One server run: b and v in, B out; then the client's A and proof.
class Server {
 public:
  // B = (k*v + g^b) mod N.
  Server(const Params& params, ByteView verifier, ByteView private_b);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // B without leading zeros.
  const Bytes& public_key() const { return public_b_; }

  // Computes u, S, K and the expected client proof. False when A is 0 mod N
  // (or longer than N), which a client must never send.
  bool process_client_public(ByteView client_a, std::string_view user, ByteView salt);

  // Constant-time comparison against the expected M1; false before
  // process_client_public succeeded.
  bool verify_client_proof(ByteView client_proof);

  // M2; empty before the client proof was verified.
  Bytes server_proof() const;

  // K = H(S); empty before process_client_public succeeded.
  const Bytes& session_key() const { return session_key_; }
  // S without leading zeros (the RFC 5054 premaster secret); exposed for the vectors.
  const Bytes& premaster_secret() const { return premaster_; }
  const Bytes& scrambler() const { return u_; }

 private:
  Params params_;
  Bytes verifier_;
  Bytes private_b_;
  Bytes public_b_;
  Bytes client_a_;
  Bytes u_;
  Bytes premaster_;
  Bytes session_key_;
  Bytes expected_m1_;
  bool proof_verified_ = false;
};

// The client proof M1 and server proof M2 of the conventions above.
Bytes client_proof(const Params& params, std::string_view user, ByteView salt, ByteView a, ByteView b,
                   ByteView session_key);
Bytes server_proof(const Params& params, ByteView a, ByteView m1, ByteView session_key);

}  // namespace pelorus::remote_pairing::srp
