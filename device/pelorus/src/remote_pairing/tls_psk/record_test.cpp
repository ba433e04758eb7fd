#include "remote_pairing/tls_psk/record.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/pelorus_error.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

TEST(TlsPskHandshakeMessages, SplitsWholeMessagesAndStopsQuietlyAtATruncatedOne) {
  Bytes bytes = make_handshake(2, Bytes(5, 0xAA));
  append(bytes, make_handshake(14, {}));
  const Bytes truncated = {0x0B, 0x00, 0x00, 0x09, 0x01};
  append(bytes, truncated);
  const auto messages = parse_handshake_messages(bytes);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, 2);
  EXPECT_EQ(messages[0].message.size(), 9u);
  EXPECT_EQ(messages[1].message, (Bytes{0x0E, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(parse_handshake_messages(Bytes{0x0E, 0x00, 0x00}).empty());
}

TEST(TlsPskRecords, HeaderAndHandshakeFraming) {
  EXPECT_EQ(make_record(22, Bytes{1, 2}), (Bytes{22, 3, 3, 0, 2, 1, 2}));
  EXPECT_EQ(make_handshake(16, Bytes{0, 0}), (Bytes{16, 0, 0, 2, 0, 0}));
}

class TlsPskOneShot : public ::testing::TestWithParam<CipherSuite> {};

TEST_P(TlsPskOneShot, SealedByTheClientOpensOnlyInTheClientDirection) {
  const KeyBlock keys = derive_key_block(Bytes(48, 1), Bytes(32, 2), Bytes(32, 3), GetParam());
  const Bytes content = to_bytes("some tunnel bytes");
  const Bytes body = encrypt_record(keys, 9, content_type::application_data, content);
  EXPECT_EQ(body.size(), sealed_body_length(content.size(), GetParam()));
  EXPECT_EQ(body.size() % 16, 0u);
  EXPECT_EQ(decrypt_record(keys, Direction::Client, 9, content_type::application_data, body), content);
  for (auto [direction, seq, type] :
       {std::tuple{Direction::Server, 9, 23}, {Direction::Client, 10, 23}, {Direction::Client, 9, 22}}) {
    try {
      decrypt_record(keys, direction, static_cast<std::uint64_t>(seq), static_cast<std::uint8_t>(type), body);
      ADD_FAILURE() << "opened with the wrong MAC input";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::InternalError);
    }
  }
}

TEST_P(TlsPskOneShot, PaddingFillsTheLastBlockWithOneToSixteenBytes) {
  const std::size_t mac = mac_length(GetParam());
  for (std::size_t n = 0; n < 40; ++n) {
    const std::size_t padded = sealed_body_length(n, GetParam()) - kIvLength;
    EXPECT_EQ(padded % 16, 0u);
    EXPECT_GE(padded - n - mac, 1u);
    EXPECT_LE(padded - n - mac, 16u);
  }
}

// Records built here with OpenSSL's plain HMAC and AES-CBC, padding chosen by the test, opened
// by the record layer in the server direction.
class TlsPskPadding : public ::testing::TestWithParam<CipherSuite> {
 protected:
  CipherSuite suite() const { return GetParam(); }
  std::size_t mac_len() const { return mac_length(suite()); }

  // content ‖ HMAC ‖ `pad` bytes of value pad − 1 (the caller may spoil them afterwards).
  Bytes plaintext(ByteView content, std::size_t pad, std::uint64_t seq = 3) const {
    std::uint8_t header[13] = {};
    for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
    header[8] = content_type::application_data;
    header[9] = header[10] = 3;
    header[11] = static_cast<std::uint8_t>(content.size() >> 8);
    header[12] = static_cast<std::uint8_t>(content.size());
    Bytes joined(header, header + 13);
    append(joined, content);
    std::uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    HMAC(suite() == CipherSuite::Aes128CbcSha ? EVP_sha1() : EVP_sha384(), keys.server_mac_key.data(),
         static_cast<int>(keys.server_mac_key.size()), joined.data(), joined.size(), mac, &mac_size);
    Bytes plain(content.begin(), content.end());
    plain.insert(plain.end(), mac, mac + mac_size);
    plain.insert(plain.end(), pad, static_cast<std::uint8_t>(pad - 1));
    return plain;
  }

  Bytes body(ByteView plain) const {
    Bytes out(16, 0x3C);
    Bytes cipher(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, suite() == CipherSuite::Aes128CbcSha ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr,
                       keys.server_write_key.data(), out.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.insert(out.end(), cipher.begin(), cipher.begin() + n);
    return out;
  }

  // Opens in place and into a separate buffer; both must agree.
  std::optional<OpenFailure> open(ByteView plain, Bytes* content = nullptr) {
    const Bytes sealed = body(plain);
    Bytes got;
    const auto failure = opener.open(3, content_type::application_data, sealed, got);
    Bytes out(sealed.size() > kIvLength ? sealed.size() - kIvLength : 0);
    std::size_t length = 0;
    const auto into_failure = opener.open_into(3, content_type::application_data, sealed, out, length);
    EXPECT_EQ(into_failure, failure);
    if (!into_failure) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)), got);
    }
    if (content) *content = got;
    return failure;
  }

  KeyBlock keys = derive_key_block(Bytes(48, 5), Bytes(32, 6), Bytes(32, 7), GetParam());
  RecordOpener opener{keys.server_mac_key, keys.server_write_key, GetParam()};
};

// Every padding length TLS allows (1 to 256 bytes, the block filled), for contents that end at
// each offset of a block: the record opens, and a wrong byte anywhere in its padding fails it
// as a wrong MAC would.
TEST_P(TlsPskPadding, EveryPaddingByteIsChecked) {
  for (std::size_t length = 0; length < kBlockLength; ++length) {
    const Bytes content(length, static_cast<std::uint8_t>(0xA0 + length));
    const std::size_t shortest = kBlockLength - (length + mac_len()) % kBlockLength;
    for (std::size_t pad = shortest; pad <= 256; pad += kBlockLength) {
      SCOPED_TRACE(::testing::Message() << "content " << length << ", padding " << pad);
      Bytes opened;
      ASSERT_FALSE(open(plaintext(content, pad), &opened));
      EXPECT_EQ(opened, content);
      for (std::size_t at = 0; at + 1 < pad; ++at) {
        Bytes plain = plaintext(content, pad);
        plain[plain.size() - 2 - at] ^= 0x01;
        EXPECT_EQ(open(plain), OpenFailure::BadMac) << "padding byte " << at << " from the end";
      }
    }
  }
}

// The padding-length byte: any value but the true one fails the same way, also values that
// point before the content or past the record's start (nothing is read outside the record).
TEST_P(TlsPskPadding, AWrongPaddingLengthFailsAsAWrongMac) {
  const Bytes content(21, 0x5A);
  const std::size_t pad = kBlockLength - (content.size() + mac_len()) % kBlockLength;
  for (unsigned value = 0; value < 256; ++value) {
    if (value == pad - 1) continue;
    Bytes plain = plaintext(content, pad);
    plain.back() = static_cast<std::uint8_t>(value);
    EXPECT_EQ(open(plain), OpenFailure::BadMac) << "padding length byte " << value;
  }
}

// Lengths at the edges, decided by the record's length alone.
TEST_P(TlsPskPadding, LengthsAtEachBoundary) {
  const std::size_t mac_blocks = (mac_len() + 1 + kBlockLength - 1) / kBlockLength;
  for (std::size_t blocks = 1; blocks < mac_blocks; ++blocks)
    EXPECT_EQ(open(Bytes(blocks * kBlockLength, 0)), OpenFailure::TooShortForMac) << blocks << " blocks";
  // The smallest record that holds a MAC: empty content, whatever its last byte says.
  const std::size_t smallest = mac_blocks * kBlockLength;
  Bytes opened{1};
  ASSERT_FALSE(open(plaintext({}, smallest - mac_len()), &opened));
  EXPECT_TRUE(opened.empty());
  Bytes plain = plaintext({}, smallest - mac_len());
  plain.back() = 0xFF;
  EXPECT_EQ(open(plain), OpenFailure::BadMac);
  // The largest fragment with the most padding.
  const Bytes full(kMaxFragment, 0x11);
  const std::size_t pad = 256 - (kMaxFragment + mac_len() + 256) % kBlockLength;
  ASSERT_FALSE(open(plaintext(full, pad), &opened));
  EXPECT_EQ(opened, full);
  // A MAC over the wrong sequence number.
  Bytes other;
  EXPECT_EQ(opener.open(4, content_type::application_data, body(plaintext(full, pad)), other), OpenFailure::BadMac);
}

// Opening into another buffer writes the decrypted bytes and nothing past them, leaves the
// record as it was, and refuses a buffer too small for them.
TEST_P(TlsPskPadding, OpensIntoABufferOfExactlyTheDecryptedLength) {
  const Bytes content(1000, 0x42);
  const std::size_t pad = kBlockLength - (content.size() + mac_len()) % kBlockLength + 32;
  const Bytes sealed = body(plaintext(content, pad));
  const std::size_t decrypted = sealed.size() - kIvLength;
  Bytes out(decrypted + 16, 0xEE);
  const Bytes record = sealed;
  std::size_t length = 0;
  ASSERT_FALSE(opener.open_into(3, content_type::application_data, record, std::span(out).first(decrypted), length));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)), content);
  EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xEE));
  EXPECT_EQ(record, sealed);
  EXPECT_THROW(
      (void)opener.open_into(3, content_type::application_data, record, std::span(out).first(decrypted - 1), length),
      PelorusError);
}

INSTANTIATE_TEST_SUITE_P(BothSuites, TlsPskPadding,
                         ::testing::Values(CipherSuite::Aes128CbcSha, CipherSuite::Aes256CbcSha384),
                         [](const auto& info) { return std::string(debug_name(info.param)); });

INSTANTIATE_TEST_SUITE_P(BothSuites, TlsPskOneShot,
                         ::testing::Values(CipherSuite::Aes128CbcSha, CipherSuite::Aes256CbcSha384),
                         [](const auto& info) { return std::string(debug_name(info.param)); });

}  // namespace
}  // namespace pelorus::remote_pairing::tls_psk
