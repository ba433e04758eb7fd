#include "crypto/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <climits>
#include <memory>
#include <string>

#include "core/pelorus_error.hpp"
#include "crypto/hmac.hpp"

namespace pelorus::crypto {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

[[noreturn]] void fail(const char* what) { throw PelorusError::internal_error(std::string("crypto: ") + what); }

void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

void require_size(ByteView value, std::size_t size) {
  if (value.size() != size) throw PelorusError(PelorusError::Kind::InvalidArgument);
}

int int_size(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw PelorusError(PelorusError::Kind::InvalidArgument);
  return static_cast<int>(size);
}

const EVP_MD* md(Hash hash) {
  switch (hash) {
    case Hash::Sha1:
      return EVP_sha1();
    case Hash::Sha256:
      return EVP_sha256();
    case Hash::Sha384:
      return EVP_sha384();
    case Hash::Sha512:
      return EVP_sha512();
  }
  fail("unknown hash");
}

}  // namespace

const char* digest_name(Hash hash) {
  switch (hash) {
    case Hash::Sha1:
      return "SHA1";
    case Hash::Sha256:
      return "SHA256";
    case Hash::Sha384:
      return "SHA384";
    case Hash::Sha512:
      return "SHA512";
  }
  fail("unknown hash");
}

namespace {

const EVP_CIPHER* aes_cbc(std::size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      throw PelorusError(PelorusError::Kind::InvalidArgument);
  }
}

const EVP_CIPHER* aes_gcm(std::size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      throw PelorusError(PelorusError::Kind::InvalidArgument);
  }
}

// Runs one whole AEAD operation. Gives false when the tag does not match.
bool aead(const EVP_CIPHER* cipher, bool encrypt, ByteView key, ByteView nonce, ByteView aad, ByteView input,
          std::uint8_t* output, std::uint8_t* tag) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("cipher context");
  check(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0), "aead init");
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, int_size(nonce.size()), nullptr), "aead nonce size");
  check(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), -1), "aead key");
  int len = 0;
  if (!aad.empty()) check(EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), int_size(aad.size())), "aead aad");
  if (!input.empty())
    check(EVP_CipherUpdate(ctx.get(), output, &len, input.data(), int_size(input.size())), "aead data");
  if (!encrypt) check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kPoly1305TagSize, tag), "aead tag");
  std::uint8_t scratch[16];
  if (EVP_CipherFinal_ex(ctx.get(), scratch, &len) != 1) {
    if (encrypt) fail("aead final");
    return false;
  }
  if (encrypt) check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kPoly1305TagSize, tag), "aead tag");
  return true;
}

Bytes seal(const EVP_CIPHER* cipher, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  Bytes out(plaintext.size() + kPoly1305TagSize);
  aead(cipher, true, key, nonce, aad, plaintext, out.data(), out.data() + plaintext.size());
  return out;
}

std::optional<Bytes> open(const EVP_CIPHER* cipher, ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
  if (sealed.size() < kPoly1305TagSize) return std::nullopt;
  std::size_t n = sealed.size() - kPoly1305TagSize;
  Bytes out(n);
  std::uint8_t tag[kPoly1305TagSize];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag);
  if (!aead(cipher, false, key, nonce, aad, sealed.first(n), out.data(), tag)) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

Pkey raw_private(int type, ByteView key) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
  if (!pkey) fail("raw private key");
  return pkey;
}

Key32 raw_public_of(EVP_PKEY* pkey) {
  Key32 out{};
  std::size_t len = out.size();
  check(EVP_PKEY_get_raw_public_key(pkey, out.data(), &len), "raw public key");
  if (len != out.size()) fail("raw public key size");
  return out;
}

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) fail("libsodium init");
}

}  // namespace

std::size_t digest_size(Hash hash) { return static_cast<std::size_t>(EVP_MD_get_size(md(hash))); }

Bytes digest(Hash hash, ByteView data) {
  Bytes out(digest_size(hash));
  unsigned int len = 0;
  check(EVP_Digest(data.data(), data.size(), out.data(), &len, md(hash), nullptr), "digest");
  return out;
}

Bytes sha1(ByteView data) { return digest(Hash::Sha1, data); }
Bytes sha256(ByteView data) { return digest(Hash::Sha256, data); }
Bytes sha384(ByteView data) { return digest(Hash::Sha384, data); }
Bytes sha512(ByteView data) { return digest(Hash::Sha512, data); }

struct Hasher::State {
  MdCtx ctx;
  Hash hash;
};

Hasher::Hasher(Hash hash) : state_(new State{MdCtx(EVP_MD_CTX_new()), hash}) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), md(hash), nullptr) != 1) {
    delete state_;
    fail("digest init");
  }
}

Hasher::~Hasher() { delete state_; }

void Hasher::update(ByteView data) {
  check(EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()), "digest update");
}

Bytes Hasher::finish() {
  Bytes out(digest_size(state_->hash));
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len), "digest final");
  return out;
}

Bytes hmac(Hash hash, ByteView key, ByteView data) { return Hmac(hash, key).compute({data}); }

Bytes hkdf(Hash hash, ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  if (length == 0 || length > 255 * digest_size(hash)) throw PelorusError(PelorusError::Kind::InvalidArgument);
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) fail("hkdf fetch");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) fail("hkdf context");
  // An absent salt is a string of zeros as long as the digest (RFC 5869 section 2.2).
  Bytes zero_salt(digest_size(hash), 0);
  ByteView used_salt = salt.empty() ? ByteView(zero_salt) : salt;
  static std::uint8_t empty_ikm = 0;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest_name(hash)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                        ikm.empty() ? &empty_ikm : const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(used_salt.data()),
                                        used_salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  check(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), "hkdf derive");
  return out;
}

Bytes aes_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext, bool padding) {
  require_size(iv, 16);
  if (!padding && plaintext.size() % 16 != 0) throw PelorusError(PelorusError::Kind::InvalidArgument);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("cipher context");
  check(EVP_EncryptInit_ex(ctx.get(), aes_cbc(key.size()), nullptr, key.data(), iv.data()), "aes-cbc init");
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
  Bytes out(plaintext.size() + 16);
  int len = 0;
  int total = 0;
  check(EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), int_size(plaintext.size())), "aes-cbc update");
  total = len;
  check(EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len), "aes-cbc final");
  out.resize(static_cast<std::size_t>(total + len));
  return out;
}

std::optional<Bytes> aes_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext, bool padding) {
  require_size(iv, 16);
  if (ciphertext.size() % 16 != 0 || (padding && ciphertext.empty())) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("cipher context");
  check(EVP_DecryptInit_ex(ctx.get(), aes_cbc(key.size()), nullptr, key.data(), iv.data()), "aes-cbc init");
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
  Bytes out(ciphertext.size() + 16);
  int len = 0;
  check(EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(), int_size(ciphertext.size())),
        "aes-cbc update");
  int total = len;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
    wipe(out);
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(total + len));
  return out;
}

Bytes aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  require_size(nonce, 12);
  return seal(aes_gcm(key.size()), key, nonce, aad, plaintext);
}

std::optional<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
  require_size(nonce, 12);
  return open(aes_gcm(key.size()), key, nonce, aad, sealed);
}

Bytes chacha20_poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  require_size(key, 32);
  require_size(nonce, 12);
  return seal(EVP_chacha20_poly1305(), key, nonce, aad, plaintext);
}

std::optional<Bytes> chacha20_poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
  require_size(key, 32);
  require_size(nonce, 12);
  return open(EVP_chacha20_poly1305(), key, nonce, aad, sealed);
}

X25519KeyPair x25519_generate(RandomSource& random) {
  X25519KeyPair pair{};
  random.fill(pair.private_key);
  pair.public_key = x25519_public_key(pair.private_key);
  return pair;
}

Key32 x25519_public_key(ByteView private_key) {
  require_size(private_key, 32);
  Pkey pkey = raw_private(EVP_PKEY_X25519, private_key);
  return raw_public_of(pkey.get());
}

std::optional<Key32> x25519(ByteView private_key, ByteView peer_public_key) {
  require_size(private_key, 32);
  require_size(peer_public_key, 32);
  Pkey own = raw_private(EVP_PKEY_X25519, private_key);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(), peer_public_key.size()));
  if (!peer) fail("x25519 peer key");
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx) fail("x25519 context");
  check(EVP_PKEY_derive_init(ctx.get()), "x25519 derive init");
  check(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), "x25519 peer");
  Key32 shared{};
  std::size_t len = shared.size();
  // OpenSSL refuses to derive the all-zero secret a low-order point gives.
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) return std::nullopt;
  static const Key32 kZero{};
  if (constant_time_equal(shared, kZero)) return std::nullopt;
  return shared;
}

Ed25519KeyPair ed25519_generate(RandomSource& random) {
  Ed25519KeyPair pair{};
  random.fill(pair.seed);
  pair.public_key = ed25519_public_key(pair.seed);
  return pair;
}

Key32 ed25519_public_key(ByteView seed) {
  require_size(seed, 32);
  Pkey pkey = raw_private(EVP_PKEY_ED25519, seed);
  return raw_public_of(pkey.get());
}

Signature64 ed25519_sign(ByteView seed, ByteView message) {
  require_size(seed, 32);
  Pkey pkey = raw_private(EVP_PKEY_ED25519, seed);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) fail("ed25519 context");
  check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()), "ed25519 sign init");
  Signature64 signature{};
  std::size_t len = signature.size();
  check(EVP_DigestSign(ctx.get(), signature.data(), &len, message.data(), message.size()), "ed25519 sign");
  return signature;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

std::uint64_t siphash24(ByteView key, ByteView data) {
  require_size(key, crypto_shorthash_siphash24_KEYBYTES);
  ensure_sodium();
  std::uint8_t out[crypto_shorthash_siphash24_BYTES];
  crypto_shorthash_siphash24(out, data.data(), data.size(), key.data());
  return load_le64(out);
}

bool constant_time_equal(ByteView a, ByteView b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

}  // namespace pelorus::crypto
