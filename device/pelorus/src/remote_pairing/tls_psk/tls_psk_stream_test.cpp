/*
 * Drives a TlsPskStream over one end of a pipe with no handshake: the keys are derived directly,
 * and the test seals and opens records on the other end as the server would. Sequence numbers
 * start at 1 in both directions, so records sealed by hand must be numbered in the order the
 * stream opens them. SetUp replaces pipe, stream, sealer and opener together, and tests that loop
 * over cases call it again to get back to sequence 1. A read gives data, 0 at the end, or a
 * PelorusError.
 */
#include "remote_pairing/tls_psk/tls_psk_stream.hpp"

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "tests/support/pelorus/fixed_random.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

using pelorus::testing::CountingRandom;

// A repeatable pattern rather than one constant byte, so lost or reordered bytes show up in a
// comparison. Each byte is `seed + 3 * i` modulo 256; seed 9 gives 9, 12, 15 and so on, repeating
// after 256 bytes.
Bytes filled(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 3);
  return out;
}

// Our stream on one end of a pipe; the test plays the server on the other, with the server's keys.
class TlsPskStreamTest : public pelorus::testing::AsyncTest, public ::testing::WithParamInterface<CipherSuite> {
 protected:
  // Also called from inside test bodies to start over. Everything tied to the old pipe and
  // sequence numbers is replaced here, so a new member that holds such state must be reset here
  // too.
  void SetUp() override {
    keys = derive_key_block(filled(48, 1), filled(32, 2), filled(32, 3), suite());
    auto [ours, theirs] = make_pipe_pair(executor(), 1 << 20);
    peer = std::move(theirs);
    // The 1 makes the first record in each direction carry sequence number 1, which is why the
    // tests seal and open from 1 and expect `read_seq()` to be 2 after one record.
    stream = std::make_unique<TlsPskStream>(std::move(ours), keys, 1, random);
    // The sealer plays the server's sending side and the opener its receiving side, so the first
    // takes the server's MAC and write keys and the second the client's.
    server_sealer.emplace(keys.server_mac_key, keys.server_write_key, suite());
    client_opener.emplace(keys.client_mac_key, keys.client_write_key, suite());
  }
  CipherSuite suite() const { return GetParam(); }

  Bytes server_record(std::uint64_t seq, ByteView content, std::uint8_t type = content_type::application_data) {
    Bytes record;
    // The header comes first and states the length of the sealed body, so that length is computed
    // from the content size before anything is encrypted.
    append_record_header(record, type, sealed_body_length(content.size(), suite()));
    const Bytes iv = filled(16, 0x77);
    server_sealer->seal(seq, type, content, iv, record);
    return record;
  }
  // A record whose decrypted body is exactly `plain` (no MAC or padding added).
  Bytes raw_cbc_record(ByteView plain) {
    // The body starts with the 16-byte IV in clear, and the ciphertext is appended once encryption
    // has used it.
    Bytes body = filled(16, 0x55);
    Bytes cipher(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, suite() == CipherSuite::Aes128CbcSha ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr,
                       keys.server_write_key.data(), body.data());
    // With padding off, OpenSSL adds no block of its own, so the caller controls the last bytes
    // exactly. `plain` must then be a multiple of 16 bytes, since a partial block would be left
    // out of the output.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    body.insert(body.end(), cipher.begin(), cipher.begin() + n);
    return make_record(content_type::application_data, body);
  }
  asio::awaitable<std::pair<std::uint8_t, Bytes>> client_record() { co_return co_await read_record(*peer); }

  CountingRandom random;
  KeyBlock keys;
  ReadWritePtr peer;
  std::unique_ptr<TlsPskStream> stream;
  std::optional<RecordSealer> server_sealer;
  std::optional<RecordOpener> client_opener;
};

TEST_P(TlsPskStreamTest, LongWriteTakesOneFragmentAndTheRestGoesInTheNextRecord) {
  const Bytes data = filled(20000, 9);
  run([&]() -> asio::awaitable<void> {
    const std::size_t first = co_await stream->write_some(data);
    // A TLS record carries at most 2^14 = 16,384 bytes of content, so `write_some` reports a short
    // write and the caller sends the remaining 20,000 - 16,384 = 3,616 bytes itself.
    EXPECT_EQ(first, 16384u);
    EXPECT_EQ(co_await stream->write_some(ByteView(data).subspan(first)), 3616u);
    Bytes joined;
    for (std::uint64_t seq : {1u, 2u}) {
      auto [type, body] = co_await client_record();
      Bytes content;
      // `open` returns an error that tests false on success. Opening with 1 and then 2 proves that
      // the stream advanced its write sequence number between the two records.
      EXPECT_FALSE(client_opener->open(seq, type, body, content));
      append(joined, content);
    }
    EXPECT_EQ(joined, data);
  }());
}

TEST_P(TlsPskStreamTest, SmallReadsDrainOneRecordWithoutTouchingTheSocketAgain) {
  const Bytes data = filled(100, 4);
  run([&]() -> asio::awaitable<void> {
    co_await peer->write_all(server_record(1, data));
    peer->close();  // were the socket read again, the reader would see its end
    Bytes got;
    std::uint8_t buffer[10];
    // The ten reads of 10 bytes use up the 100-byte record exactly. Only the eleventh has to go to
    // the pipe, where it meets the close and returns 0.
    for (int i = 0; i < 10; ++i) {
      const std::size_t n = co_await stream->read_some(buffer);
      EXPECT_EQ(n, 10u);
      got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(co_await stream->read_some(buffer), 0u);
    EXPECT_EQ(stream->read_seq(), 2u);
  }());
}

TEST_P(TlsPskStreamTest, RecordsOfAnyTypeAreDeliveredAsData) {
  run([&]() -> asio::awaitable<void> {
    // The record type takes part in the MAC, so the handshake type given here has to reach the
    // check unchanged before the content can be delivered.
    co_await peer->write_all(server_record(1, as_bytes("hand"), content_type::handshake));
    std::uint8_t buffer[16];
    const std::size_t n = co_await stream->read_some(buffer);
    EXPECT_EQ(as_text(ByteView(buffer, n)), "hand");
  }());
}

// An alert never reaches the reader as data: close_notify ends the stream, any other alert fails it.
TEST_P(TlsPskStreamTest, AlertsEndTheStream) {
  // An alert is a level byte and a description byte: {1, 0} is a warning-level close_notify, {2,
  // 20} a fatal bad_record_mac.
  const Bytes close_notify{1, 0};
  const Bytes bad_record_mac{2, 20};
  run([&]() -> asio::awaitable<void> {
    co_await peer->write_all(server_record(1, as_bytes("data")));
    co_await peer->write_all(server_record(2, close_notify, content_type::alert));
    std::uint8_t buffer[16];
    EXPECT_EQ(co_await stream->read_some(buffer), 4u);
    EXPECT_EQ(co_await stream->read_some(buffer), 0u);
    // The end is lasting: a further read after close_notify returns 0 again instead of waiting for
    // more records, though the peer has not closed the pipe.
    EXPECT_EQ(co_await stream->read_some(buffer), 0u);
  }());

  // The first stream has ended for good, so the fatal alert needs a new one, and its record is
  // numbered 1 again.
  SetUp();
  run([&]() -> asio::awaitable<void> {
    co_await peer->write_all(server_record(1, bad_record_mac, content_type::alert));
    std::uint8_t buffer[16];
    try {
      co_await stream->read_some(buffer);
      ADD_FAILURE() << "a fatal alert was read as data";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::Socket);
    }
  }());
}

TEST_P(TlsPskStreamTest, EndOfStreamInsideARecordEndsTheStreamQuietly) {
  run([&]() -> asio::awaitable<void> {
    const Bytes record = server_record(1, filled(50, 1));
    // 30 bytes are the 5-byte record header and 25 bytes of the body, so the length is known but
    // the body can't be completed.
    co_await peer->write_all(ByteView(record).first(30));
    peer->close();
    std::uint8_t buffer[64];
    EXPECT_EQ(co_await stream->read_some(buffer), 0u);
  }());
}

// Records of 16,384, 1,000, 0 and 5,000 bytes arrive in pieces of every size; readers whose
// buffer holds a whole record, exactly one, one byte less, only the content or much less read
// every byte in order, and the empty record is no end of the stream.
TEST_P(TlsPskStreamTest, ReadsEveryRecordWhateverTheReaderBufferAndTheArrivalPieces) {
  const std::size_t sizes[] = {16384, 1000, 0, 5000};
  // The size of the first record once decrypted: content, MAC and padding, without the IV. Buffers
  // of exactly this size and one byte less test both sides of the limit at which a whole record
  // can be decrypted straight into the reader's buffer.
  const std::size_t first_decrypted = sealed_body_length(sizes[0], suite()) - kIvLength;
  const std::size_t buffers[] = {256 * 1024, first_decrypted, first_decrypted - 1, sizes[0], 100, 1};
  for (const std::size_t buffer_size : buffers) {
    SCOPED_TRACE(::testing::Message() << "reader buffer " << buffer_size);
    SetUp();
    Bytes wire, expected;
    std::uint64_t seq = 1;
    for (const std::size_t size : sizes) {
      const Bytes content = filled(size, static_cast<std::uint8_t>(seq));
      append(wire, server_record(seq++, content));
      append(expected, content);
    }
    // The coroutine reaches its captures through this closure, so the lambda is kept in a named
    // variable that outlives the `run` below. Spawning a temporary lambda would leave the
    // coroutine with dangling captures.
    auto writer = [&]() -> asio::awaitable<void> {
      // The first pieces of 1 and 4 bytes split the 5-byte header of the first record. Later
      // pieces end inside bodies or span several records, as the list is repeated until the wire
      // bytes run out.
      const std::size_t pieces[] = {1, 4, 17, 3000, 16400, 7};
      for (std::size_t at = 0, i = 0; at < wire.size(); ++i) {
        const std::size_t n = std::min(pieces[i % std::size(pieces)], wire.size() - at);
        co_await peer->write_all(ByteView(wire).subspan(at, n));
        at += n;
        // Posting to the executor lets the reader run between two pieces. Without it the pieces
        // could pile up in the pipe and be read as one.
        co_await asio::post(executor(), asio::use_awaitable);
      }
      peer->close();
    };
    spawn(writer());
    const Bytes got = run([&]() -> asio::awaitable<Bytes> {
      Bytes all;
      Bytes buffer(buffer_size);
      for (;;) {
        const std::size_t n = co_await stream->read_some(buffer);
        // 0 means the end of the stream, so if the empty third record were returned as a read of 0
        // bytes, the loop would stop before the last 5,000 bytes and the comparison would fail.
        if (n == 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      }
      co_return all;
    }());
    EXPECT_EQ(got, expected);
    // `seq` has reached 5 after four records, so this also checks that the empty record used up a
    // sequence number.
    EXPECT_EQ(stream->read_seq(), seq);
  }
}

// `name` selects the record that `bad_record` builds, and `failure` is the message expected after
// the "TLS decrypt: " prefix.
struct BadRecord {
  const char* name;
  const char* failure;
};

class TlsPskBadRecordTest : public TlsPskStreamTest {
 protected:
  Bytes bad_record(const std::string& name) {
    // These three bodies fail before any MAC is looked at: 8 bytes can't hold the 16-byte IV, 17
    // leave one byte of ciphertext, and 16 leave none.
    if (name == "TooShort") return make_record(content_type::application_data, filled(8, 1));
    if (name == "NotWholeBlocks") return make_record(content_type::application_data, filled(17, 1));
    if (name == "OnlyIv") return make_record(content_type::application_data, filled(16, 1));
    // One decrypted block of 16 bytes is shorter than either suite's MAC, 20 bytes for SHA-1 and
    // 48 for SHA-384.
    if (name == "NoRoomForMac") return raw_cbc_record(filled(16, 1));
    if (name == "WrongPaddingByte") {
      const Bytes content = to_bytes("abc");
      Bytes plain = content;
      // The MAC is correct for sequence number 1, the one the stream expects, so the altered
      // padding byte is the only reason for the record to fail.
      append(plain, compute_mac(keys.server_mac_key, 1, content_type::application_data, content, suite()));
      // Content and MAC are 23 bytes with SHA-1, so 9 padding bytes of value 8 fill up 32. With
      // SHA-384 they are 51 bytes, and 13 bytes of value 12 fill up 64.
      const std::size_t pad = 16 - plain.size() % 16;
      plain.insert(plain.end(), pad, static_cast<std::uint8_t>(pad - 1));
      // The second last byte is padding, not the length byte at the end, so the stated padding
      // length stays right while the contents are wrong.
      plain[plain.size() - 2] ^= 0x10;
      return raw_cbc_record(plain);
    }
    if (name == "PaddingPastBody") {
      Bytes plain = filled(64, 1);
      // The last byte claims 255 bytes of padding in a body of 64.
      plain.back() = 255;
      return raw_cbc_record(plain);
    }
    return server_record(5, filled(40, 2));  // sealed with another sequence number
  }
};

// Each name except WrongMac has to match a branch of `bad_record`; WrongMac relies on falling
// through to its last line, as any misspelt name would.
const BadRecord kBadRecords[] = {
    {"TooShort", "TLS record too short"},
    {"NotWholeBlocks", "CBC decrypt: Unpad Error"},
    {"OnlyIv", "Empty decrypted data"},
    {"NoRoomForMac", "Decrypted content too short for MAC"},
    {"PaddingPastBody", "TLS MAC verification failed"},  // one failure for padding and MAC alike
    {"WrongPaddingByte", "TLS MAC verification failed"},
    {"WrongMac", "TLS MAC verification failed"},
};

// Both ways of opening: in place (a small reader buffer) and into the reader's buffer.
TEST_P(TlsPskBadRecordTest, EachIsReportedConsumedAndTheStreamReadsOn) {
  LogCapture logs;
  for (const BadRecord& bad : kBadRecords)
    for (const std::size_t buffer_size : {16, 512}) {
      SCOPED_TRACE(::testing::Message() << bad.name << ", reader buffer " << buffer_size);
      run([&]() -> asio::awaitable<void> {
        co_await peer->write_all(bad_record(bad.name));
        co_await peer->write_all(server_record(1, to_bytes("after")));
        Bytes buffer(buffer_size);
        try {
          co_await stream->read_some(buffer);
          ADD_FAILURE() << "a bad record was accepted";
        } catch (const PelorusError& e) {
          EXPECT_EQ(e.kind(), PelorusError::Kind::Socket);
          EXPECT_EQ(e.io_error().message(), std::string("TLS decrypt: ") + bad.failure);
        }
        // A record that fails to open doesn't use up a sequence number, which is why the good
        // record behind it is sealed with 1 as well.
        EXPECT_EQ(stream->read_seq(), 1u);
        // The failed record is gone and the sequence number unchanged: the next one opens.
        const std::size_t n = co_await stream->read_some(buffer);
        EXPECT_EQ(as_text(ByteView(buffer).first(n)), "after");
        EXPECT_EQ(stream->read_seq(), 2u);
      }());
      // The good record moved the stream on to sequence 2, while the next case again seals its
      // records for 1.
      SetUp();
      EXPECT_TRUE(logs.mentions(bad.failure));
    }
}

// Records that arrive together open together: the content before a bad one is read first, then
// its failure, and the ones after it open with the sequence numbers that follow.
TEST_P(TlsPskStreamTest, ABadRecordAmongManyArrivingTogetherFailsInItsPlace) {
  for (const std::size_t bad_at : {0u, 3u, 11u}) {
    SCOPED_TRACE(::testing::Message() << "bad record at " << bad_at);
    SetUp();
    Bytes wire, before, after;
    std::uint64_t seq = 1;
    for (std::size_t i = 0; i < 12; ++i) {
      const Bytes content = filled(i % 3 == 2 ? 700 : 16384, static_cast<std::uint8_t>(i));
      if (i == bad_at) {
        Bytes record = server_record(seq, content);
        // Changing a ciphertext byte in the last block but one garbles that whole block on
        // decryption and flips one bit in the last, so the MAC check can't pass.
        record[record.size() - 20] ^= 0x01;
        append(wire, record);
        continue;
      }
      // `seq` advances only for good records, so the one after the bad record reuses the number
      // that the bad one failed with.
      append(wire, server_record(seq++, content));
      append(i < bad_at ? before : after, content);
    }
    run([&]() -> asio::awaitable<void> {
      // The whole wire is written before the first read in the same coroutine, so the pipe has to
      // take all of it, about 134,000 bytes of content.
      co_await peer->write_all(wire);
      peer->close();
      Bytes buffer(64 * 1024), got;
      while (got.size() < before.size()) {
        const std::size_t n = co_await stream->read_some(buffer);
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      }
      EXPECT_EQ(got, before);
      try {
        co_await stream->read_some(buffer);
        ADD_FAILURE() << "the bad record was accepted";
      } catch (const PelorusError& e) {
        EXPECT_EQ(e.io_error().message(), "TLS decrypt: TLS MAC verification failed");
      }
      got.clear();
      for (std::size_t n; (n = co_await stream->read_some(buffer)) != 0;)
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(got, after);
      // Eleven of the twelve records opened, so both sides stand at 12.
      EXPECT_EQ(stream->read_seq(), seq);
    }());
  }
}

// Random bytes after the handshake: reads give data, errors or the end, and the stream never
// crashes or hangs.
TEST_P(TlsPskStreamTest, RandomInputEndsInErrorsOrTheEnd) {
  // The fixed seed makes each run produce the same bytes, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 100; ++round) {
    SetUp();
    Bytes noise;
    for (int r = 0; r < 5; ++r) {
      Bytes body(rng() % 100);
      for (auto& b : body) b = static_cast<std::uint8_t>(rng());
      // About half of the chunks get a valid header of type 23, application data, so they reach
      // decryption. The others are bare bytes that the stream has to take for a header.
      append(noise, rng() % 2 ? make_record(23, body) : body);
    }
    run([&]() -> asio::awaitable<void> {
      co_await peer->write_all(noise);
      peer->close();
      std::uint8_t buffer[64];
      // The bound turns an endless run of errors into a failure. A round has at most 5 * 104 = 520
      // bytes of input, so a stream that consumes some on each read ends well within 1,000.
      for (int reads = 0; reads < 1000; ++reads) {
        try {
          if (co_await stream->read_some(buffer) == 0) co_return;
        } catch (const PelorusError& e) {
          EXPECT_EQ(e.kind(), PelorusError::Kind::Socket);
        }
      }
      ADD_FAILURE() << "the stream never ended";
    }());
  }
}

INSTANTIATE_TEST_SUITE_P(BothSuites, TlsPskStreamTest,
                         ::testing::Values(CipherSuite::Aes128CbcSha, CipherSuite::Aes256CbcSha384),
                         [](const auto& info) { return std::string(debug_name(info.param)); });
// The derived fixture needs its own instantiation, since parameters given to the base suite don't
// carry over to it.
INSTANTIATE_TEST_SUITE_P(BothSuites, TlsPskBadRecordTest,
                         ::testing::Values(CipherSuite::Aes128CbcSha, CipherSuite::Aes256CbcSha384),
                         [](const auto& info) { return std::string(debug_name(info.param)); });

}  // namespace
}  // namespace pelorus::remote_pairing::tls_psk
