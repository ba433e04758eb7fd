#include "remote_pairing/tls_psk/key_schedule.hpp"

#include <openssl/crypto.h>

#include "crypto/crypto.hpp"
#include "crypto/hmac.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

constexpr std::size_t kMasterSecretLength = 48;
constexpr std::size_t kVerifyDataLength = 12;

crypto::Hash prf_hash(CipherSuite suite) {
  return suite == CipherSuite::Aes128CbcSha ? crypto::Hash::Sha256 : crypto::Hash::Sha384;
}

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

Bytes hmac_compute(ByteView key, ByteView data, CipherSuite suite) { return crypto::hmac(prf_hash(suite), key, data); }

Bytes prf(ByteView secret, std::string_view label, ByteView seed, std::size_t length, CipherSuite suite) {
  crypto::Hmac hmac(prf_hash(suite), secret);
  Bytes labelled(label.begin(), label.end());
  labelled.insert(labelled.end(), seed.begin(), seed.end());

  Bytes a = hmac.compute({labelled});  // A(1)
  Bytes out;
  out.reserve(length + a.size());
  while (out.size() < length) {
    append(out, hmac.compute({a, labelled}));
    a = hmac.compute({a});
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
  return prf(master_secret, label, crypto::digest(prf_hash(suite), transcript), kVerifyDataLength, suite);
}

}  // namespace pelorus::remote_pairing::tls_psk
