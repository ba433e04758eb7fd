#include "remote_pairing/tls_psk/record.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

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

INSTANTIATE_TEST_SUITE_P(BothSuites, TlsPskOneShot,
                         ::testing::Values(CipherSuite::Aes128CbcSha, CipherSuite::Aes256CbcSha384),
                         [](const auto& info) { return std::string(debug_name(info.param)); });

}  // namespace
}  // namespace pelorus::remote_pairing::tls_psk
