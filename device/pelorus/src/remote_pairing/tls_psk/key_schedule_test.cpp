/*
 * Checks the TLS-PSK key derivation against OpenSSL's TLS1-PRF. One helper makes repeatable input
 * bytes and another runs the reference PRF; the tests feed both sides the same secret and seed and
 * compare whole outputs. The PRF itself is compared first, then the key block, master secret and
 * Finished data built on it. The tests share no state, so they can run in any order.
 */
#include "remote_pairing/tls_psk/key_schedule.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <string>

namespace pelorus::remote_pairing::tls_psk {
namespace {

// Bytes step by 7 and wrap at 256, so pattern(3, 250) is 250, 1, 8. Different seeds give different
// inputs, which makes swapped arguments show up.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return out;
}

// OpenSSL's own TLS 1.2 PRF, an implementation we did not write.
Bytes openssl_prf(ByteView secret, std::string label, ByteView seed, std::size_t length, CipherSuite suite) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the KDF, so this one can go at once.
  EVP_KDF_free(kdf);
  // The KDF has no separate label input here: label and seed go in as one string, label first.
  Bytes full(label.begin(), label.end());
  full.insert(full.end(), seed.begin(), seed.end());
  char digest[16];
  // The PRF hash is not the record MAC's hash: Aes128CbcSha derives with SHA-256 but MACs with
  // SHA-1.
  std::snprintf(digest, sizeof digest, "%s", suite == CipherSuite::Aes128CbcSha ? "SHA256" : "SHA384");
  // The parameters point at these buffers without copying, so they must outlive the derive call.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, full.data(), full.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  return out;
}

class TlsPskPrf : public ::testing::TestWithParam<CipherSuite> {};

TEST_P(TlsPskPrf, MatchesOpenSslForEveryLengthAroundTheHashSize) {
  const Bytes secret = pattern(48, 1);
  const Bytes seed = pattern(64, 9);
  // Lengths straddle the 32- and 48-byte hash outputs; 72 and 160 are the two key blocks, 2 × (20
  // + 16) and 2 × (48 + 32).
  for (std::size_t length : {1u, 12u, 31u, 32u, 33u, 47u, 48u, 49u, 72u, 100u, 160u}) {
    SCOPED_TRACE(length);
    const Bytes ours = prf(secret, "key expansion", seed, length, GetParam());
    ASSERT_EQ(ours.size(), length);
    EXPECT_EQ(ours, openssl_prf(secret, "key expansion", seed, length, GetParam()));
  }
}

TEST_P(TlsPskPrf, KeyBlockIsCutFromTheExpansionInOrder) {
  const CipherSuite suite = GetParam();
  const Bytes master = pattern(48, 3), cr = pattern(32, 5), sr = pattern(32, 6);
  // Key expansion puts the server random first; the master secret puts the client random first.
  Bytes seed = sr;
  seed.insert(seed.end(), cr.begin(), cr.end());
  const Bytes expansion = openssl_prf(master, "key expansion", seed, key_block_length(suite), suite);
  const KeyBlock keys = derive_key_block(master, cr, sr, suite);
  Bytes joined = keys.client_mac_key;
  for (const Bytes* part : {&keys.server_mac_key, &keys.client_write_key, &keys.server_write_key})
    joined.insert(joined.end(), part->begin(), part->end());
  EXPECT_EQ(joined, expansion);
  // The joined bytes would match wherever the cuts fell, so part sizes are checked too.
  EXPECT_EQ(keys.client_mac_key.size(), mac_length(suite));
  EXPECT_EQ(keys.server_write_key.size(), key_length(suite));
  EXPECT_EQ(keys.suite, suite);
}

INSTANTIATE_TEST_SUITE_P(BothSuites, TlsPskPrf,
                         ::testing::Values(CipherSuite::Aes128CbcSha, CipherSuite::Aes256CbcSha384),
                         [](const auto& info) { return std::string(debug_name(info.param)); });

TEST(TlsPskKeySchedule, MasterSecretUsesThePskPremaster) {
  const Bytes psk = pattern(32, 11), cr = pattern(32, 12), sr = pattern(32, 13);
  // Length 32, 32 zero bytes, length 32, then the PSK: 2 + 32 + 2 + 32 = 68.
  Bytes premaster = {0x00, 0x20};
  premaster.insert(premaster.end(), 32, 0);
  premaster.insert(premaster.end(), {0x00, 0x20});
  premaster.insert(premaster.end(), psk.begin(), psk.end());
  ASSERT_EQ(premaster.size(), 68u);
  Bytes randoms = cr;
  randoms.insert(randoms.end(), sr.begin(), sr.end());
  for (CipherSuite suite : {CipherSuite::Aes128CbcSha, CipherSuite::Aes256CbcSha384}) {
    const Bytes master = derive_master_secret(psk, cr, sr, suite);
    EXPECT_EQ(master.size(), 48u);
    EXPECT_EQ(master, openssl_prf(premaster, "master secret", randoms, 48, suite));
  }
}

TEST(TlsPskKeySchedule, FinishedHashesTheTranscriptWithTheSuiteHash) {
  const Bytes master = pattern(48, 21), transcript = pattern(300, 22);
  unsigned char sha256[32];
  unsigned int len = 0;
  EVP_Digest(transcript.data(), transcript.size(), sha256, &len, EVP_sha256(), nullptr);
  // The PRF seed is the transcript's 32-byte hash, not the transcript.
  const Bytes expected = openssl_prf(master, "client finished", ByteView(sha256, len), 12, CipherSuite::Aes128CbcSha);
  EXPECT_EQ(finished_verify_data(master, "client finished", transcript, CipherSuite::Aes128CbcSha), expected);
  // Only the label differs, and that alone must change the result.
  EXPECT_NE(finished_verify_data(master, "server finished", transcript, CipherSuite::Aes128CbcSha), expected);
  EXPECT_EQ(finished_verify_data(master, "client finished", transcript, CipherSuite::Aes256CbcSha384).size(), 12u);
}

}  // namespace
}  // namespace pelorus::remote_pairing::tls_psk
