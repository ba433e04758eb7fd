/*
 * Computes HMACs from one OpenSSL context that the constructor keys once. An ordinary MAC restarts
 * that context in place, so calls on one object change shared state and must not overlap. The TLS
 * CBC variant works on a duplicate instead, leaving the keyed context alone.
 */
#include "crypto/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "core/pelorus_error.hpp"

namespace pelorus::crypto {
namespace {

[[noreturn]] void fail(const char* what) { throw PelorusError::internal_error(std::string("crypto: ") + what); }

void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

}  // namespace

struct Hmac::Context {
  MacCtx keyed;
};

Hmac::Hmac(Hash hash, ByteView key) : context_(std::make_unique<Context>()), size_(digest_size(hash)) {
  // The new context takes its own reference to the algorithm, so the fetched one is released at
  // once, before the null check, and is not leaked when that check throws.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) fail("hmac fetch");
  context_->keyed.reset(EVP_MAC_CTX_new(mac));
  EVP_MAC_free(mac);
  if (!context_->keyed) fail("hmac context");
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name(hash)), 0),
      OSSL_PARAM_construct_end(),
  };
  // OpenSSL takes a null key to mean that the key already set should be kept. An empty key
  // therefore needs a real address with length 0.
  static const std::uint8_t kEmpty = 0;
  check(EVP_MAC_init(context_->keyed.get(), key.empty() ? &kEmpty : key.data(), key.size(), params), "hmac init");
}

Hmac::~Hmac() = default;
Hmac::Hmac(Hmac&&) noexcept = default;
Hmac& Hmac::operator=(Hmac&&) noexcept = default;

void Hmac::compute(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out) {
  if (out.size() != size_) throw PelorusError(PelorusError::Kind::InvalidArgument);
  EVP_MAC_CTX* ctx = context_->keyed.get();
  // No key is passed, so this rewinds to the start of a MAC under the constructor's key.
  check(EVP_MAC_init(ctx, nullptr, 0, nullptr), "hmac reinit");
  for (ByteView part : parts)
    if (!part.empty()) check(EVP_MAC_update(ctx, part.data(), part.size()), "hmac update");
  std::size_t written = 0;
  check(EVP_MAC_final(ctx, out.data(), &written, out.size()), "hmac final");
  if (written != size_) fail("hmac length");
}

Bytes Hmac::compute(std::initializer_list<ByteView> parts) {
  Bytes out(size_);
  compute(parts, out);
  return out;
}

// OpenSSL's HMAC has a TLS record mode for exactly this (the one its own TLS uses): told the
// padded length, it hashes as many blocks whatever the content length, selecting the MAC of the
// real length in constant time. The mode lasts for a context's life, so it runs on a copy.
void Hmac::compute_tls_cbc(ByteView header, const std::uint8_t* content, std::size_t content_length,
                           std::size_t padded_length, std::span<std::uint8_t> out) {
  if (out.size() != size_ || content_length > padded_length) throw PelorusError(PelorusError::Kind::InvalidArgument);
  MacCtx ctx(EVP_MAC_CTX_dup(context_->keyed.get()));
  if (!ctx) fail("hmac copy");
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_TLS_DATA_SIZE, &padded_length),
      OSSL_PARAM_construct_end(),
  };
  std::size_t written = 0;
  // The mode must be set before any data. In it OpenSSL expects the header alone as the first
  // update and the record as the second, so the two calls cannot be joined or split.
  check(EVP_MAC_CTX_set_params(ctx.get(), params), "hmac tls mode");
  check(EVP_MAC_update(ctx.get(), header.data(), header.size()), "hmac tls header");
  check(EVP_MAC_update(ctx.get(), content, content_length), "hmac tls record");
  check(EVP_MAC_final(ctx.get(), out.data(), &written, out.size()), "hmac tls final");
  if (written != size_) fail("hmac length");
}

}  // namespace pelorus::crypto
