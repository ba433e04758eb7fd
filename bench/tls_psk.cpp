// TLS-PSK record throughput: our record layer (seal, then open, of 16 KiB records) against
// OpenSSL's own TLS 1.2 PSK connection with the same suite (SSL_write to SSL_read over a memory
// BIO pair), each suite in the same run; printed as ratios.

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.hpp"
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "remote_pairing/tls_psk/record.hpp"

namespace {

using namespace pelorus::remote_pairing::tls_psk;

// 16384 bytes is the most plaintext a TLS 1.2 record may hold, so one SSL_write of this size makes
// one full record, like one pass of BM_Ours.
constexpr std::size_t kRecord = 16384;
const pelorus::Bytes kPsk(32, 0x42);

// Both benchmarks and main number the suites through this function; 0 is the AES-128 suite and any
// other index the AES-256 one.
CipherSuite suite_of(int index) { return index == 0 ? CipherSuite::Aes128CbcSha : CipherSuite::Aes256CbcSha384; }
const char* openssl_name(CipherSuite s) {
  return s == CipherSuite::Aes128CbcSha ? "PSK-AES128-CBC-SHA" : "PSK-AES256-CBC-SHA384";
}

// Seal, then open either in place in the record or into a reader's buffer (as the stream does
// when the reader's buffer holds the record).
void BM_Ours(benchmark::State& state) {
  const CipherSuite suite = suite_of(static_cast<int>(state.range(0)));
  const bool into_reader = state.range(1) != 0;
  // No handshake runs here: fixed inputs of the TLS 1.2 sizes, a 48-byte master secret and two
  // 32-byte randoms, feed the key schedule.
  const pelorus::Bytes master(48, 7), cr(32, 1), sr(32, 2);
  const KeyBlock keys = derive_key_block(master, cr, sr, suite);
  // Sealer and opener share the client's keys because the opener stands for the peer that reads
  // the client's records. With the server's keys the MAC check would fail.
  RecordSealer sealer(keys.client_mac_key, keys.client_write_key, suite);
  RecordOpener opener(keys.client_mac_key, keys.client_write_key, suite);
  pelorus::Bytes content(kRecord, 0x61), record, reader(kRecord + 1024);
  std::uint8_t iv[kIvLength];
  // The sequence number enters each record's MAC, so seal and open must use the same value; it
  // advances only after both. In a real connection, number 0 goes to the Finished message.
  std::uint64_t seq = 1;
  for (auto _ : state) {
    RAND_bytes(iv, sizeof iv);
    // Header and body are appended, so without this the subspan below would still start at the
    // first record's body.
    record.clear();
    // The header states the body length before the body exists. For AES-128 with SHA-1 that is 16
    // (IV) + 16384 + 20 (MAC) + 12 (padding) = 16432; the SHA-384 suite needs 16 + 16384 + 48 + 16
    // = 16464, as padding is at least one byte.
    append_record_header(record, content_type::application_data, sealed_body_length(content.size(), suite));
    sealer.seal(seq, content_type::application_data, content, pelorus::ByteView(iv, sizeof iv), record);
    // Taken only after sealing, since appending may move the record's storage.
    const auto body = std::span(record).subspan(kRecordHeaderLength);
    std::size_t opened = 0;
    std::optional<OpenFailure> failure;
    if (into_reader) {
      failure = opener.open_into(seq, content_type::application_data, body, reader, opened);
    } else {
      pelorus::ByteView view;
      failure = opener.open_in_place(seq, content_type::application_data, body, view);
      std::memcpy(reader.data(), view.data(), view.size());  // the copy out to the reader
      opened = view.size();
    }
    if (failure || opened != kRecord) state.SkipWithError("record did not open");
    ++seq;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
}

// Returning 0 tells OpenSSL there is no key, which fails the handshake. The identity is ignored,
// so the client may send an empty one.
unsigned int server_psk(SSL*, const char*, unsigned char* psk, unsigned int max) {
  if (max < kPsk.size()) return 0;
  std::copy(kPsk.begin(), kPsk.end(), psk);
  return static_cast<unsigned int>(kPsk.size());
}

unsigned int client_psk(SSL*, const char*, char* identity, unsigned int, unsigned char* psk, unsigned int max) {
  identity[0] = '\0';
  if (max < kPsk.size()) return 0;
  std::copy(kPsk.begin(), kPsk.end(), psk);
  return static_cast<unsigned int>(kPsk.size());
}

void BM_OpenSsl(benchmark::State& state) {
  const CipherSuite suite = suite_of(static_cast<int>(state.range(0)));
  SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
  for (SSL_CTX* ctx : {sctx, cctx}) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // Level 0 lifts OpenSSL's minimum-strength rules, leaving the choice to the list below, whose
    // single suite both ends must agree on.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, openssl_name(suite));
    SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);  // MAC-then-encrypt, as the tunnel speaks
  }
  SSL_CTX_set_psk_server_callback(sctx, server_psk);
  SSL_CTX_set_psk_client_callback(cctx, client_psk);
  SSL* server = SSL_new(sctx);
  SSL* client = SSL_new(cctx);
  BIO *client_bio = nullptr, *server_bio = nullptr;
  // Each direction buffers 1 MiB, so a whole sealed record fits and SSL_write can finish before
  // the same thread starts reading.
  BIO_new_bio_pair(&client_bio, 1 << 20, &server_bio, 1 << 20);
  // One BIO serves for both reading and writing, and the SSL object takes ownership of it, so
  // SSL_free releases it later.
  SSL_set_bio(client, client_bio, client_bio);
  SSL_set_bio(server, server_bio, server_bio);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  // On one thread neither end can wait for the other: each call goes as far as the buffered bytes
  // allow and returns, so the ends alternate. The limit of 100 rounds stops a handshake that
  // cannot finish.
  for (int i = 0; i < 100 && !(SSL_is_init_finished(client) && SSL_is_init_finished(server)); ++i) {
    SSL_do_handshake(client);
    SSL_do_handshake(server);
  }
  if (!SSL_is_init_finished(client)) state.SkipWithError("OpenSSL handshake failed");
  std::vector<char> content(kRecord, 'a'), buffer(kRecord);
  for (auto _ : state) {
    if (SSL_write(client, content.data(), static_cast<int>(content.size())) != static_cast<int>(kRecord))
      state.SkipWithError("SSL_write failed");
    std::size_t got = 0;
    // SSL_read may return less than asked, so reads add up until the whole record has arrived.
    while (got < kRecord) {
      const int n = SSL_read(server, buffer.data() + got, static_cast<int>(kRecord - got));
      if (n <= 0) {
        state.SkipWithError("SSL_read failed");
        break;
      }
      got += static_cast<std::size_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(cctx);
  SSL_CTX_free(sctx);
}

// Four runs of ours, suite by way of opening, named like BM_Ours/1/0; OpenSSL has one run per
// suite.
BENCHMARK(BM_Ours)->ArgsProduct({{0, 1}, {0, 1}})->MinTime(0.5);
BENCHMARK(BM_OpenSsl)->Arg(0)->Arg(1)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  for (int i = 0; i < 2; ++i)
    for (int into : {0, 1}) {
      // Time per record, so throughput ratio = their time / our time.
      const std::string ours = "BM_Ours/" + std::to_string(i) + "/" + std::to_string(into);
      // Both ways of opening are measured against the same OpenSSL run: BM_Ours/1/0 and
      // BM_Ours/1/1 each pair with BM_OpenSsl/1.
      const auto ratio = reporter.ratio("BM_OpenSsl/" + std::to_string(i), ours);
      if (!ratio) continue;
      std::printf("TLS-PSK record throughput ratio (ours / OpenSSL), %s, opened %s: %.2f\n",
                  std::string(debug_name(suite_of(i))).c_str(), into ? "into the reader" : "in place, then copied",
                  *ratio);
    }
  return 0;
}
