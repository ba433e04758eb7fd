// Hashes, MACs, key derivation, ciphers and signatures over OpenSSL 3 (EVP) and libsodium.
//
// Keys, nonces and fixed-size inputs of the wrong length are a programming error and throw
// PelorusError (InvalidArgument); library failures throw PelorusError (InternalError). Failures
// caused by peer input (an authentication tag that does not match, a low-order point, a bad
// signature) are results, never exceptions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"
#include "crypto/random.hpp"

namespace pelorus::crypto {

enum class Hash { Sha1, Sha256, Sha384, Sha512 };

std::size_t digest_size(Hash hash);
// OpenSSL's name of the digest ("SHA256").
const char* digest_name(Hash hash);
Bytes digest(Hash hash, ByteView data);
Bytes sha1(ByteView data);
Bytes sha256(ByteView data);
Bytes sha384(ByteView data);
Bytes sha512(ByteView data);

// Incremental hashing.
class Hasher {
 public:
  explicit Hasher(Hash hash);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(ByteView data);
  Bytes finish();

 private:
  struct State;
  State* state_;
};

Bytes hmac(Hash hash, ByteView key, ByteView data);
// RFC 5869; `length` at most 255 digest sizes.
Bytes hkdf(Hash hash, ByteView ikm, ByteView salt, ByteView info, std::size_t length);

// AES-128/192/256 by key length, CBC with a 16-byte IV. With `padding`, PKCS#7; without, the
// input must be a multiple of 16 bytes. Decryption with bad padding gives nothing.
Bytes aes_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext, bool padding = true);
std::optional<Bytes> aes_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext, bool padding = true);

// AES-GCM with a 12-byte nonce; the 16-byte tag follows the ciphertext.
Bytes aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
std::optional<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);

// ChaCha20-Poly1305 of RFC 8439: 32-byte key, 12-byte nonce; the 16-byte tag follows the ciphertext.
inline constexpr std::size_t kPoly1305TagSize = 16;
Bytes chacha20_poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// Nothing when the tag does not match (or the input is shorter than a tag).
std::optional<Bytes> chacha20_poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);

// X25519 of RFC 7748.
using Key32 = std::array<std::uint8_t, 32>;
struct X25519KeyPair {
  Key32 private_key;
  Key32 public_key;
};
X25519KeyPair x25519_generate(RandomSource& random);
Key32 x25519_public_key(ByteView private_key);
// Nothing when the peer's key is a low-order point (the shared secret would be all zero).
std::optional<Key32> x25519(ByteView private_key, ByteView peer_public_key);

// Ed25519 of RFC 8032, keys as 32-byte seeds.
using Signature64 = std::array<std::uint8_t, 64>;
struct Ed25519KeyPair {
  Key32 seed;
  Key32 public_key;
};
Ed25519KeyPair ed25519_generate(RandomSource& random);
Key32 ed25519_public_key(ByteView seed);
Signature64 ed25519_sign(ByteView seed, ByteView message);
// Strict: refuses non-canonical encodings and small-order keys and points, as libsodium does.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

// SipHash-2-4 with a 16-byte key; the 8-byte output read as a little-endian integer.
std::uint64_t siphash24(ByteView key, ByteView data);

// Comparison whose time does not depend on where the inputs differ.
bool constant_time_equal(ByteView a, ByteView b);
// Overwrites a secret before its memory is given back.
void wipe(std::span<std::uint8_t> secret);

}  // namespace pelorus::crypto
