/*
 * Holds the SRP server against published vectors, against a separate client implementation and
 * against hashes assembled by hand. The fixture feeds the RFC 5054 inputs through each step, so a
 * wrong intermediate value shows up at the step that produced it. The remaining tests use the
 * pair-setup parameters and cover what those vectors do not: the group constants, the padding
 * rules, M1 and M2, a wrong code and refused client values.
 */
#include "remote_pairing/srp.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>

#include "tests/support/pelorus/hex.hpp"
#include "tools/phone/remote_pairing/srp_client.hpp"

namespace pelorus::remote_pairing::srp {
namespace {

using pelorus::testing::hex;

ByteView text(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// RFC 5054 Appendix B: SHA-1 over the 1024-bit group.
struct Rfc5054 : ::testing::Test {
  Params params{&group_1024(), Hash::Sha1};
  Bytes salt = hex("BEB25379 D1A8581E B5A72767 3A2441EE");
  Bytes a = hex("60975527 035CF2AD 1989806F 0407210B C81EDC04 E2762A56 AFD529DD DA2D4393");
  // Fixing both private values makes the public values, u and the premaster secret repeatable, so
  // they can be compared byte for byte.
  Bytes b = hex("E487CB59 D31AC550 471E81F0 0F6928E0 1DDA08E9 74A004F4 9E61F5D1 05284D20");
  Bytes k = hex("7556AA04 5AEF2CDD 07ABAF0F 665C3E81 8913186F");
  Bytes x = hex("94B7555A ABE9127C C58CCF49 93DB6CF8 4D16C124");
  Bytes v =
      hex("7E273DE8 696FFC4F 4E337D05 B4B375BE B0DDE156 9E8FA00A 9886D812 9BADA1F1 822223CA 1A605B53 "
          "0E379BA4 729FDC59 F105B478 7E5186F5 C671085A 1447B52A 48CF1970 B4FB6F84 00BBF4CE BFBB1681 "
          "52E08AB5 EA53D15C 1AFF87B2 B9DA6E04 E058AD51 CC72BFC9 033B564E 26480D78 E955A5E2 9E7AB245 "
          "DB2BE315 E2099AFB");
  Bytes big_a =
      hex("61D5E490 F6F1B795 47B0704C 436F523D D0E560F0 C64115BB 72557EC4 4352E890 3211C046 92272D8B "
          "2D1A5358 A2CF1B6E 0BFCF99F 921530EC 8E393561 79EAE45E 42BA92AE ACED8251 71E1E8B9 AF6D9C03 "
          "E1327F44 BE087EF0 6530E69F 66615261 EEF54073 CA11CF58 58F0EDFD FE15EFEA B349EF5D 76988A36 "
          "72FAC47B 0769447B");
  Bytes big_b =
      hex("BD0C6151 2C692C0C B6D041FA 01BB152D 4916A1E7 7AF46AE1 05393011 BAF38964 DC46A067 0DD125B9 "
          "5A981652 236F99D9 B681CBF8 7837EC99 6C6DA044 53728610 D0C6DDB5 8B318885 D7D82C7F 8DEB75CE "
          "7BD4FBAA 37089E6F 9C6059F3 88838E7A 00030B33 1EB76840 910440B1 B27AAEAE EB4012B7 D7665238 "
          "A8E3FB00 4B117B58");
  Bytes u = hex("CE38B959 3487DA98 554ED47D 70A7AE5F 462EF019");
  Bytes premaster =
      hex("B0DC82BA BCF30674 AE450C02 87745E79 90A3381F 63B387AA F271A10D 233861E3 59B48220 F7C4693C "
          "9AE12B0A 6F67809F 0876E2D0 13800D6C 41BB59B6 D5979B5C 00A172B4 A2A5903A 0BDCAF8A 709585EB "
          "2AFAFA8F 3499B200 210DCC1F 10EB3394 3CD67FC8 8A2F39A4 BE5BEC4E C0A3212D C346D7E4 74B29EDE "
          "8A469FFE CA686E5A");
};

TEST_F(Rfc5054, ServerReproducesEveryValue) {
  EXPECT_EQ(compute_k(params), k);
  EXPECT_EQ(compute_x(params, "alice", "password123", salt), x);
  EXPECT_EQ(compute_verifier(params, "alice", "password123", salt), v);
  Server server(params, v, b);
  EXPECT_EQ(server.public_key(), big_b);
  ASSERT_TRUE(server.process_client_public(big_a, "alice", salt));
  EXPECT_EQ(server.scrambler(), u);
  EXPECT_EQ(server.premaster_secret(), premaster);
  // The fixture has no vector for K, so the expected value is derived from the premaster vector
  // with the same hash.
  EXPECT_EQ(server.session_key(), hash(Hash::Sha1, {premaster}));
}

TEST_F(Rfc5054, ClientReachesTheSameSecretAndProofsAgree) {
  tools::phone::remote_pairing::SrpClient client(params, "alice", "password123", a);
  EXPECT_EQ(client.public_key(), big_a);
  // The client gets B from the vector rather than from a Server. The Server below, built from the
  // same v and b, arrives at that same B, so the two proofs can agree.
  client.process_server(salt, big_b);
  EXPECT_EQ(client.premaster_secret(), premaster);

  Server server(params, v, b);
  ASSERT_TRUE(server.process_client_public(client.public_key(), "alice", salt));
  EXPECT_TRUE(server.verify_client_proof(client.proof()));
  EXPECT_TRUE(client.verify_server_proof(server.server_proof()));
}

TEST(SrpPairSetup, GroupIsRfc3526Prime3072WithGenerator5) {
  BIGNUM* reference = BN_get_rfc3526_prime_3072(nullptr);
  char* reference_hex = BN_bn2hex(reference);
  // BN_bn2hex writes upper-case digits, so this text comparison also requires prime_hex to be
  // upper case. The string and the number are both allocated by OpenSSL and freed separately.
  EXPECT_EQ(std::string(reference_hex), std::string(group_3072().prime_hex));
  OPENSSL_free(reference_hex);
  BN_free(reference);
  EXPECT_EQ(group_3072().generator, 5u);
  EXPECT_EQ(prime_length(pair_setup_params()), 384u);
}

TEST(SrpPairSetup, PaddingOfEveryHashedValue) {
  Params params = pair_setup_params();
  // k pads g to 384 bytes after N.
  Bytes n = hex(std::string(group_3072().prime_hex));
  // 383 zeros followed by the 5, the full width of N.
  Bytes padded_g(384, 0);
  padded_g.back() = 5;
  EXPECT_EQ(compute_k(params), hash(Hash::Sha512, {n, padded_g}));

  // M1 pads A and B; a short A (leading zero stripped) is padded back to 384.
  Bytes salt(16, 0x11), key(64, 0x22);
  // One byte short of N's 384, as A is when its top byte happens to be zero. The other value
  // already has full width and must pass through unchanged.
  Bytes short_a(383, 0x33), full_b(384, 0x44);
  Bytes padded_a = short_a;
  padded_a.insert(padded_a.begin(), 0);
  // For this xor g goes in as the single byte 5, without the padding it has in k.
  Bytes hn = hash(Hash::Sha512, {n}), hg = hash(Hash::Sha512, {Bytes{5}});
  for (std::size_t i = 0; i < hn.size(); ++i) hn[i] ^= hg[i];
  Bytes expected = hash(Hash::Sha512, {hn, hash(Hash::Sha512, {text("Pair-Setup")}), salt, padded_a, full_b, key});
  EXPECT_EQ(client_proof(params, "Pair-Setup", salt, short_a, full_b, key), expected);

  // M2 hashes A as it stands, without padding.
  Bytes m1(64, 0x55);
  EXPECT_EQ(server_proof(params, short_a, m1, key), hash(Hash::Sha512, {short_a, m1, key}));
  // One byte more than N gives no value instead of a truncated one.
  EXPECT_FALSE(pad(params, Bytes(385, 1)).has_value());
}

TEST(SrpPairSetup, RoundTripAndWrongCode) {
  Params params = pair_setup_params();
  Bytes salt(16, 0xA5);
  Bytes b(32, 0x5A), a(32, 0x3C);
  Bytes v = compute_verifier(params, "Pair-Setup", "123456", salt);

  Server server(params, v, b);
  tools::phone::remote_pairing::SrpClient good(params, "Pair-Setup", "123456", a);
  good.process_server(salt, server.public_key());
  ASSERT_TRUE(server.process_client_public(good.public_key(), "Pair-Setup", salt));
  // K is a SHA-512 digest, hence 64 bytes whatever the length of S.
  EXPECT_EQ(server.session_key().size(), 64u);
  EXPECT_EQ(server.session_key(), good.session_key());
  EXPECT_TRUE(server.server_proof().empty()) << "no proof before the client proved itself";
  ASSERT_TRUE(server.verify_client_proof(good.proof()));
  EXPECT_TRUE(good.verify_server_proof(server.server_proof()));

  // The same v and b give the same B as before, so the code is the one thing that differs. A wrong
  // code does not make process_client_public fail, because A carries no sign of it. The difference
  // lies in S and K, and therefore first shows in the proof.
  Server again(params, v, b);
  tools::phone::remote_pairing::SrpClient wrong(params, "Pair-Setup", "654321", a);
  wrong.process_server(salt, again.public_key());
  ASSERT_TRUE(again.process_client_public(wrong.public_key(), "Pair-Setup", salt));
  EXPECT_FALSE(again.verify_client_proof(wrong.proof()));
  EXPECT_TRUE(again.server_proof().empty());
}

TEST(SrpPairSetup, RefusesClientValueZeroModN) {
  Params params = pair_setup_params();
  Bytes v = compute_verifier(params, "Pair-Setup", "000000", Bytes(16, 1));
  Bytes n = hex(std::string(group_3072().prime_hex));
  // A single zero byte and an empty buffer both convert to zero, and N itself reduces to zero. The
  // 385 bytes of 0xFF are refused for their length, before any arithmetic.
  for (const Bytes& bad : {Bytes{0}, Bytes{}, n, Bytes(385, 0xFF)}) {
    Server server(params, v, Bytes(32, 7));
    EXPECT_FALSE(server.process_client_public(bad, "Pair-Setup", Bytes(16, 1)));
    // The refusal leaves the expected proof empty, so even a proof with the length of a SHA-512
    // digest is turned down.
    EXPECT_FALSE(server.verify_client_proof(Bytes(64, 0)));
  }
}

}  // namespace
}  // namespace pelorus::remote_pairing::srp
