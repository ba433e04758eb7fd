/*
 * Pins down the texts, numeric codes and wrapping of the pairing errors. The first test checks
 * both text forms of an error from each factory; the others go through make_error() and look at
 * what a PelorusError passes on from the error inside it.
 */
#include "remote_pairing/remote_pairing_error.hpp"

#include <gtest/gtest.h>

namespace pelorus::remote_pairing {
namespace {

TEST(RemotePairingError, DisplayAndDebugForms) {
  // The rejection text holds quotes to show the difference between the forms: display() passes
  // them through as they are, while debug() wraps the text in quotes and escapes the inner ones.
  struct Case {
    RemotePairingError error;
    std::string display;
    std::string debug;
  } cases[] = {
      {RemotePairingError::unknown_tlv(30), "Unknown TLV: 30", "UnknownTlv(30)"},
      {RemotePairingError::malformed_tlv(), "Malformed TLV", "MalformedTlv"},
      {RemotePairingError::pairing_rejected("Declined \"by\" user"), "Pairing rejected: Declined \"by\" user",
       "PairingRejected(\"Declined \\\"by\\\" user\")"},
      {RemotePairingError::base64_decode_error("bad"), "Base64 decode error", "Base64DecodeError(\"bad\")"},
      {RemotePairingError::pair_verify_failed(), "Pair verify failed", "PairVerifyFailed"},
      {RemotePairingError::srp_auth_failed(), "SRP auth failed", "SrpAuthFailed"},
      {RemotePairingError::peer_not_verified("pair-verify signature"), "Peer not verified: pair-verify signature",
       "PeerNotVerified(\"pair-verify signature\")"},
      {RemotePairingError::signer_refused("locked"), "The pairing's signer didn't sign: locked",
       "SignerRefused(\"locked\")"},
      {RemotePairingError::chacha_encryption(), "Chacha encryption error", "ChachaEncryption(Error)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(RemotePairingError, OnlyTheBase64FailureHasASourceAndEveryKindItsPosition) {
  const PelorusError base64 = make_error(RemotePairingError::base64_decode_error("Invalid padding"));
  // ASSERT stops the test here on failure, since the next line dereferences the optional.
  ASSERT_TRUE(base64.source());
  EXPECT_EQ(base64.source()->display, "Invalid padding");
  EXPECT_FALSE(make_error(RemotePairingError::pair_verify_failed()).source());
  // Codes are the kind's position plus one; the first, fourth and last kinds are sampled, so a
  // kind inserted among them shows up as a failure.
  EXPECT_EQ(base64.sub_code(), 4u);
  EXPECT_EQ(make_error(RemotePairingError::unknown_tlv(1)).sub_code(), 1u);
  EXPECT_EQ(make_error(RemotePairingError::chacha_encryption()).sub_code(), 9u);
}

TEST(RemotePairingError, TravelsInsidePelorusError) {
  PelorusError e = make_error(RemotePairingError::peer_not_verified("pair-verify identity"));
  EXPECT_EQ(e.kind(), PelorusError::Kind::RemotePairing);
  EXPECT_EQ(e.display(), "Peer not verified: pair-verify identity");
  ASSERT_NE(e.wrapped<RemotePairingError>(), nullptr);
  EXPECT_EQ(e.wrapped<RemotePairingError>()->kind(), RemotePairingError::Kind::PeerNotVerified);
}

}  // namespace
}  // namespace pelorus::remote_pairing
