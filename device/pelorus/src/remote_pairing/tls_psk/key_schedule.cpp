#include "remote_pairing/tls_psk/key_schedule.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace pelorus::remote_pairing::tls_psk {
namespace {

constexpr std::size_t kMasterSecretLength = 48;
constexpr std::size_t kVerifyDataLength = 12;

const char* prf_digest_name(CipherSuite suite) { return suite == CipherSuite::Aes128CbcSha ? "SHA256" : "SHA384"; }

struct MacDeleter {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

// One keyed HMAC context that computes many MACs under the same key.
class Hmac {
 public:
  Hmac(ByteView key, const char* digest) {
    std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) fail("HMAC unavailable");
    ctx_.reset(EVP_MAC_CTX_new(mac.get()));
    if (!ctx_) fail("HMAC context allocation failed");
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end(),
    };
    static const unsigned char empty = 0;
    if (EVP_MAC_init(ctx_.get(), key.empty() ? &empty : key.data(), key.size(), params) != 1) fail("HMAC init failed");
    size_ = EVP_MAC_CTX_get_mac_size(ctx_.get());
  }

  // Appends HMAC(a ‖ b) to out.
  void compute(ByteView a, ByteView b, Bytes& out) {
    if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1) fail("HMAC reinit failed");
    if (!a.empty() && EVP_MAC_update(ctx_.get(), a.data(), a.size()) != 1) fail("HMAC update failed");
    if (!b.empty() && EVP_MAC_update(ctx_.get(), b.data(), b.size()) != 1) fail("HMAC update failed");
    const std::size_t at = out.size();
    out.resize(at + size_);
    std::size_t written = 0;
    if (EVP_MAC_final(ctx_.get(), out.data() + at, &written, size_) != 1 || written != size_) fail("HMAC final failed");
  }

 private:
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx_;
  std::size_t size_ = 0;
};

Bytes concat(ByteView a, ByteView b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

KeyBlock::~KeyBlock() {
  wipe(client_mac_key);
  wipe(server_mac_key);
  wipe(client_write_key);
  wipe(server_write_key);
}

void wipe(Bytes& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

Bytes hmac_compute(ByteView key, ByteView data, CipherSuite suite) {
  Hmac hmac(key, prf_digest_name(suite));
  Bytes out;
  hmac.compute(data, {}, out);
  return out;
}

Bytes prf(ByteView secret, std::string_view label, ByteView seed, std::size_t length, CipherSuite suite) {
  Hmac hmac(secret, prf_digest_name(suite));
  Bytes labelled(label.begin(), label.end());
  labelled.insert(labelled.end(), seed.begin(), seed.end());

  Bytes a;
  hmac.compute(labelled, {}, a);  // A(1)
  Bytes out;
  out.reserve(length + a.size());
  while (out.size() < length) {
    hmac.compute(a, labelled, out);
    Bytes next;
    hmac.compute(a, {}, next);
    a.swap(next);
  }
  out.resize(length);
  return out;
}

Bytes derive_master_secret(ByteView psk, ByteView client_random, ByteView server_random, CipherSuite suite) {
  const auto n = static_cast<std::uint16_t>(psk.size());
  Bytes premaster;
  premaster.reserve(4 + 2 * psk.size());
  premaster.push_back(static_cast<std::uint8_t>(n >> 8));
  premaster.push_back(static_cast<std::uint8_t>(n));
  premaster.insert(premaster.end(), psk.size(), 0);
  premaster.push_back(static_cast<std::uint8_t>(n >> 8));
  premaster.push_back(static_cast<std::uint8_t>(n));
  premaster.insert(premaster.end(), psk.begin(), psk.end());
  Bytes master = prf(premaster, "master secret", concat(client_random, server_random), kMasterSecretLength, suite);
  wipe(premaster);
  return master;
}

KeyBlock derive_key_block(ByteView master_secret, ByteView client_random, ByteView server_random, CipherSuite suite) {
  Bytes block =
      prf(master_secret, "key expansion", concat(server_random, client_random), key_block_length(suite), suite);
  const std::size_t mac = mac_length(suite);
  const std::size_t key = key_length(suite);
  auto take = [&, at = std::size_t{0}](std::size_t n) mutable {
    Bytes part(block.begin() + static_cast<std::ptrdiff_t>(at), block.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return part;
  };
  KeyBlock keys;
  keys.client_mac_key = take(mac);
  keys.server_mac_key = take(mac);
  keys.client_write_key = take(key);
  keys.server_write_key = take(key);
  keys.suite = suite;
  wipe(block);
  return keys;
}

Bytes finished_verify_data(ByteView master_secret, std::string_view label, ByteView transcript, CipherSuite suite) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  const EVP_MD* md = suite == CipherSuite::Aes128CbcSha ? EVP_sha256() : EVP_sha384();
  if (EVP_Digest(transcript.data(), transcript.size(), digest, &digest_len, md, nullptr) != 1)
    fail("transcript hash failed");
  return prf(master_secret, label, ByteView(digest, digest_len), kVerifyDataLength, suite);
}

}  // namespace pelorus::remote_pairing::tls_psk
