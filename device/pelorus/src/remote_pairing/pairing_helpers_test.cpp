/*
 * Exercises the small pieces around pairing: key renewal in the pairing file, channel key
 * derivation, lookup of TLV components, and the step from a lockdown service to a client. Key
 * derivation is compared with Python's `cryptography` package, so a mistake shared by both ciphers
 * would still show. The last test drives the handover with and without a stream.
 */
#include <gtest/gtest.h>

#include "core/streams.hpp"
#include "crypto/crypto.hpp"
#include "remote_pairing/client.hpp"
#include "remote_pairing/lockdown_service.hpp"
#include "remote_pairing/remote_pairing_error.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "remote_pairing/tlv.hpp"
#include "tests/support/pelorus/python.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::remote_pairing {
namespace {

using tlv::PairingDataComponentType;

// The three peer fields are filled first so that their absence after renewal proves they were
// cleared. The file's own identifier must survive.
TEST(RpPairingFileHelpers, RenewedKeysForgetTheDevice) {
  RpPairingFile file = RpPairingFile::generate("mac");
  file.set_alt_irk(Bytes(16, 7));
  file.set_peer_identifier("PHONE");
  file.set_peer_public_key(crypto::Key32{});
  const crypto::Key32 first = file.public_key_bytes();
  // Deriving the public half again from the private one catches a renewal or generation that
  // updates only one of them.
  EXPECT_EQ(crypto::ed25519_public_key(file.private_key_bytes()), first) << "the two halves belong together";
  const std::string identifier = file.identifier();

  file.recreate_signing_keys();
  const crypto::Key32 second = file.public_key_bytes();
  // A second renewal shows that each call draws a new key, not that the first merely replaced the
  // original with a fixed one.
  file.recreate_signing_keys();
  EXPECT_NE(first, second);
  EXPECT_NE(second, file.public_key_bytes());
  EXPECT_EQ(crypto::ed25519_public_key(file.private_key_bytes()), file.public_key_bytes());
  EXPECT_FALSE(file.alt_irk());
  EXPECT_FALSE(file.peer_identifier());
  EXPECT_FALSE(file.peer_public_key());
  EXPECT_EQ(file.identifier(), identifier);
  EXPECT_EQ(file.debug().find(to_hex(file.private_key_bytes())), std::string::npos) << "never the private key";
}

TEST(PairingClientHelpers, ChannelKeysAsPythonsHkdfDerivesThem) {
  const Bytes key(32, 0x5A);
  const MainCiphers a = derive_main_ciphers(key);
  const MainCiphers b = derive_main_ciphers(key);
  // Both sides must reach the same keys from the same secret, so derivation has to be repeatable.
  // The two directions still need distinct keys, which come from different info strings.
  EXPECT_EQ(a.client, b.client);
  EXPECT_EQ(a.server, b.server);
  EXPECT_NE(a.client, a.server);
  // The script reads the secret from the path in its first argument and writes both keys as hex
  // without a separator, client first. At 32 bytes each, that makes 128 characters, matching the
  // concatenation below.
  const Bytes outside = testing::run_python(R"(
import sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
key = open(sys.argv[1], 'rb').read()
for info in (b'ClientEncrypt-main', b'ServerEncrypt-main'):
    sys.stdout.write(HKDF(algorithm=hashes.SHA512(), length=32, salt=None, info=info).derive(key).hex())
)",
                                            key);
  EXPECT_EQ(std::string(outside.begin(), outside.end()), to_hex(a.client) + to_hex(a.server));
}

TEST(PairingClientHelpers, ComponentsByType) {
  const std::vector<tlv::TLV8Entry> entries = {{{1}, PairingDataComponentType::State},
                                               {{2}, PairingDataComponentType::Salt}};
  EXPECT_TRUE(tlv::contains_component(entries, PairingDataComponentType::Salt));
  EXPECT_FALSE(tlv::contains_component(entries, PairingDataComponentType::Proof));
  // An empty list is a valid input and simply contains nothing.
  EXPECT_FALSE(tlv::contains_component({}, PairingDataComponentType::State));
}

struct LockdownRoad : testing::AsyncTest {};

TEST_F(LockdownRoad, AClientStartsWithThePreVerifyKeyOnlyWithAStream) {
  auto [a, b] = make_pipe_pair(executor());
  RemotePairingLockdownService service(Pelorus(std::move(a), "lockdown"));
  // `into_client` is called on an rvalue, so the service gives itself up and isn't used again.
  RemotePairingClient client = std::move(service).into_client("usb");
  EXPECT_EQ(client.encryption_key(), Bytes(32, 0));
  EXPECT_EQ(client.sequence_number(), 0u);
  EXPECT_EQ(client.host_identifier(), "usb");

  RemotePairingLockdownService taken(Pelorus(std::move(b), "lockdown"));
  // Taking the socket out leaves the connection without a stream, which is the state the
  // conversion must refuse.
  taken.connection().take_socket();
  try {
    std::move(taken).into_client("usb");
    // Reached only if the conversion returns normally; without it, a missing exception would let
    // the test pass.
    ADD_FAILURE() << "a client without a stream";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::NoEstablishedConnection);
  }
}

}  // namespace
}  // namespace pelorus::remote_pairing
