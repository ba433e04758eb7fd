/*
 * Pins the crypto functions to fixed vectors from published standards, then checks how the same
 * calls behave when input is damaged, too short or forged. Two kinds of failure are kept apart:
 * damaged or forged data must come back as an empty optional or false, while a seal key of the
 * wrong size or an overlong derivation must throw. The random tests pass scripted bytes through
 * the injectable source, which makes key generation repeatable.
 */
#include "crypto/crypto.hpp"

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "tests/support/pelorus/fixed_random.hpp"
#include "tests/support/pelorus/hex.hpp"

namespace pelorus::crypto {
namespace {

using pelorus::testing::hex;

// Both ends are included, so range(0x00, 0x0c) gives 13 bytes. The counter is an int because a
// uint8_t could not pass a last value of 0xff: it would wrap to 0 and the loop would not end.
Bytes range(std::uint8_t first, std::uint8_t last) {
  Bytes out;
  for (int b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(Digest, MatchesFipsExamples) {
  struct Case {
    Hash hash;
    const char* expected;
  };
  const Case cases[] = {
      {Hash::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Hash::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Hash::Sha384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {Hash::Sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
       "e2a9"
       "ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(digest(c.hash, as_bytes("abc"))), c.expected);
    // The split falls inside the message, so this also shows that the digest depends on the joined
    // bytes and not on how they were divided between updates.
    Hasher hasher(c.hash);
    hasher.update(as_bytes("a"));
    hasher.update(as_bytes("bc"));
    EXPECT_EQ(to_hex(hasher.finish()), c.expected);
  }
}

// RFC 4231, test cases 1 and 2.
TEST(Hmac, MatchesRfc4231) {
  Bytes key1(20, 0x0b);
  EXPECT_EQ(to_hex(hmac(Hash::Sha256, key1, as_bytes("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(to_hex(hmac(Hash::Sha384, key1, as_bytes("Hi There"))),
            "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6");
  EXPECT_EQ(
      to_hex(hmac(Hash::Sha512, key1, as_bytes("Hi There"))),
      "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1"
      "702e696c203a126854");
  EXPECT_EQ(to_hex(hmac(Hash::Sha256, as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// RFC 5869, test cases 1, 3 and 4.
TEST(Hkdf, MatchesRfc5869) {
  // 42 bytes take two rounds of SHA-256 output, 32 bytes and then 10 of the next 32, so both
  // chaining and cutting short are covered.
  EXPECT_EQ(to_hex(hkdf(Hash::Sha256, Bytes(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Without a salt, HKDF extracts under a digest-sized run of zeros; an empty info must be
  // accepted too.
  EXPECT_EQ(to_hex(hkdf(Hash::Sha256, Bytes(22, 0x0b), {}, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // SHA-1 gives 20 bytes a round, so the same length takes three rounds: 20 + 20 + 2.
  EXPECT_EQ(to_hex(hkdf(Hash::Sha1, Bytes(11, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9), 42)),
            "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896");
  // HKDF numbers its output blocks with one byte, so SHA-256 can give at most 255 * 32 = 8160
  // bytes; 8161 is the first length refused.
  EXPECT_THROW(hkdf(Hash::Sha256, Bytes(22, 0x0b), {}, {}, 255 * 32 + 1), PelorusError);
}

// RFC 8439 section 2.8.2.
TEST(ChaCha20Poly1305, MatchesRfc8439AndRefusesTampering) {
  Bytes key = range(0x80, 0x9f);
  Bytes nonce = hex("070000004041424344454647");
  Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  std::string_view plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  Bytes sealed = chacha20_poly1305_seal(key, nonce, aad, as_bytes(plaintext));
  EXPECT_EQ(
      to_hex(sealed),
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b"
      "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586"
      "cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  auto opened = chacha20_poly1305_open(key, nonce, aad, sealed);
  // Ends the test on failure, before the next line would read an empty optional.
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_text(*opened), plaintext);

  Bytes bad_tag = sealed;
  // The tag comes last, so this damages the tag and leaves the ciphertext whole; index 0 below
  // damages the ciphertext under a good tag.
  bad_tag.back() ^= 1;
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad, bad_tag));
  Bytes bad_body = sealed;
  bad_body[0] ^= 1;
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad, bad_body));
  // The associated data is authenticated but not carried in the sealed bytes, so opening without
  // it must fail although key, nonce and ciphertext are right.
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, {}, sealed));
  EXPECT_FALSE(chacha20_poly1305_open(key, nonce, aad, ByteView(sealed).first(15)));
  EXPECT_THROW(chacha20_poly1305_seal(ByteView(key).first(31), nonce, aad, {}), PelorusError);
}

TEST(Aes, CbcMatchesSp800_38aAndGcmMatchesTestCase2) {
  Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  Bytes iv = range(0x00, 0x0f);
  Bytes block = hex("6bc1bee22e409f96e93d7e117393172a");
  // Without padding one block encrypts to exactly one block; with it, a full block of padding
  // would follow and the comparison would fail.
  Bytes encrypted = aes_cbc_encrypt(key, iv, block, false);
  EXPECT_EQ(to_hex(encrypted), "7649abac8119b246cee98e9b12e9197d");
  EXPECT_EQ(aes_cbc_decrypt(key, iv, encrypted, false), block);

  // PKCS#7 fills the 5 bytes up to 16 with eleven bytes of value 11.
  Bytes padded = aes_cbc_encrypt(key, iv, as_bytes("hello"));
  EXPECT_EQ(padded.size(), 16u);
  EXPECT_EQ(aes_cbc_decrypt(key, iv, padded), to_bytes("hello"));
  Bytes corrupt = padded;
  // CBC has no tag, so only the padding check can notice the change. Altering the single
  // ciphertext block scrambles the whole decrypted block, and for these fixed inputs it no longer
  // ends in valid padding.
  corrupt.back() ^= 0x55;
  EXPECT_FALSE(aes_cbc_decrypt(key, iv, corrupt));
  EXPECT_FALSE(aes_cbc_decrypt(key, iv, ByteView(padded).first(15)));

  Bytes zero16(16, 0);
  Bytes sealed = aes_gcm_seal(zero16, Bytes(12, 0), {}, zero16);
  EXPECT_EQ(to_hex(sealed), "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");
  EXPECT_EQ(aes_gcm_open(zero16, Bytes(12, 0), {}, sealed), zero16);
  // Byte 3 lies in the ciphertext, bytes 0 to 15; the tag in bytes 16 to 31 stays as it was.
  sealed[3] ^= 1;
  EXPECT_FALSE(aes_gcm_open(zero16, Bytes(12, 0), {}, sealed));
}

// RFC 7748 sections 5.2 and 6.1.
TEST(X25519, MatchesRfc7748) {
  // The scalar is passed as the RFC prints it, before clamping: X25519 itself clears the low three
  // bits, turning the first byte 0xa5 into 0xa0.
  auto out = x25519(hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                    hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(out);
  EXPECT_EQ(to_hex(*out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(to_hex(x25519_public_key(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(x25519_public_key(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(to_hex(*x25519(alice, x25519_public_key(bob))), shared);
  EXPECT_EQ(to_hex(*x25519(bob, x25519_public_key(alice))), shared);
}

TEST(X25519, RefusesLowOrderPeerKeys) {
  Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // The u-coordinates 0 and 1 belong to points of small order. Clamping makes the private scalar a
  // multiple of 8, so either one gives an all-zero secret whatever the private key is.
  EXPECT_FALSE(x25519(alice, Bytes(32, 0)));
  Bytes one(32, 0);
  one[0] = 1;
  EXPECT_FALSE(x25519(alice, one));
}

// RFC 8032 section 7.1, tests 1 and 2.
TEST(Ed25519, MatchesRfc8032) {
  struct Case {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "46"
       "55141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "e"
       "b00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    Bytes seed = hex(c.seed);
    Bytes message = hex(c.message);
    EXPECT_EQ(to_hex(ed25519_public_key(seed)), c.public_key);
    // Ed25519 derives its nonce from the seed and the message, not from a random source, so the
    // signature can be compared byte for byte.
    Signature64 signature = ed25519_sign(seed, message);
    EXPECT_EQ(to_hex(signature), c.signature);
    EXPECT_TRUE(ed25519_verify(hex(c.public_key), message, signature));
    Bytes other = message;
    other.push_back(0);
    EXPECT_FALSE(ed25519_verify(hex(c.public_key), other, signature));
  }
}

TEST(Ed25519, VerifyIsStrict) {
  Bytes seed = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  Key32 public_key = ed25519_public_key(seed);
  Signature64 signature = ed25519_sign(seed, {});
  // S + L: the same point equation, but not the canonical encoding of S.
  const Bytes order = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // A signature is R in bytes 0 to 31 and S in bytes 32 to 63; only S is altered.
  Signature64 malleable = signature;
  unsigned carry = 0;
  // Adds the group order L to S as little-endian numbers, lowest byte first. A sum is at most 255
  // + 255 + 1 = 511, so the carry is 0 or 1: 0xed + 0x20 = 0x10d stores 0x0d and carries 1. S is
  // below L, so S + L still fits in 32 bytes.
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = malleable[32 + i] + order[i] + carry;
    malleable[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(ed25519_verify(public_key, {}, malleable));
  // The identity point as a key: any message "verifies" under a lax check.
  Bytes identity(32, 0);
  // The identity is the point (0, 1), and a key encodes y in little-endian order, hence a 1 in the
  // first byte.
  identity[0] = 1;
  // R is the identity and S is zero. The equation S*B = R + k*A then has the identity on both
  // sides for any k, and k is the only place where the message enters.
  Signature64 trivial{};
  trivial[0] = 1;
  EXPECT_FALSE(ed25519_verify(identity, as_bytes("anything"), trivial));
  EXPECT_FALSE(ed25519_verify(ByteView(public_key).first(31), {}, signature));
}

// The SipHash paper, appendix A (key 00..0f, message 00..0e), and the empty message.
TEST(SipHash, MatchesPaper) {
  Bytes key = range(0x00, 0x0f);
  // 15 bytes make one full 8-byte word and 7 left over, so the final partial word is exercised as
  // well.
  EXPECT_EQ(siphash24(key, range(0x00, 0x0e)), 0xa129ca6149be45e5u);
  EXPECT_EQ(siphash24(key, {}), 0x726fdb47dd0e0e31u);
}

TEST(Random, InjectedSourceFixesKeys) {
  Bytes script = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  testing::FixedRandom random(script);
  X25519KeyPair pair = x25519_generate(random);
  EXPECT_EQ(to_hex(pair.public_key), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  // Nothing left over means that generating a pair drew exactly the 32 scripted bytes.
  EXPECT_EQ(random.remaining(), 0u);

  // With all-zero input, the digits that are not zero are the ones the UUID format fixes: 4 for
  // the version and 8 for the variant.
  testing::FixedRandom zeros(Bytes(16, 0));
  EXPECT_EQ(random_uuid(zeros).to_string(), "00000000-0000-4000-8000-000000000000");

  // Two honest 32-byte draws are equal with probability 2^-256, so a failure here means the
  // generator repeats itself.
  Bytes a = random_bytes(system_random(), 32);
  Bytes b = random_bytes(system_random(), 32);
  EXPECT_NE(a, b);
}

TEST(ConstantTimeEqual, ComparesLengthAndContent) {
  EXPECT_TRUE(constant_time_equal(as_bytes("abc"), as_bytes("abc")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("abd")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("ab")));
}

}  // namespace
}  // namespace pelorus::crypto
