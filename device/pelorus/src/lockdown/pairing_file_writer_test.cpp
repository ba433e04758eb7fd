#include <gtest/gtest.h>

#include <string>

#include "core/pelorus_error.hpp"
#include "core/log.hpp"
#include "core/streams.hpp"
#include "lockdown/lockdown_client.hpp"
#include "lockdown/pairing_file.hpp"
#include "plist/codec.hpp"
#include "tools/phone/lockdown/lockdown_server.hpp"
#include "tools/phone/lockdown/pki.hpp"
#include "tests/support/pelorus/python.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::lockdown {
namespace {

using tools::phone::lockdown::Pki;

PairingFile record() { return PairingFile::from_bytes(tools::phone::lockdown::pairing_record(Pki::modern())); }

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Python's plistlib reads the file: keys in order, with their types, and the texts it holds.
const char* kPythonReader = R"(
import plistlib, sys
data = open(sys.argv[1], 'rb').read()
assert data.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'), data[:60]
assert b'\n\t<key>HostID</key>' in data
d = plistlib.loads(data)
out = []
for k, v in d.items():
    out.append('%s=%s' % (k, type(v).__name__))
sys.stdout.write(' '.join(out) + '|' + d['DeviceCertificate'].decode().splitlines()[0] + '|' + d['HostID'])
)";

TEST(PairingFileWriter, WritesTheFileFormPlistlibReads) {
  PairingFile file = record();
  file.escrow_bag = Bytes{1, 2, 3};
  const Bytes written = file.serialize();
  const Bytes read = testing::run_python(kPythonReader, written);
  EXPECT_EQ(text(read),
            "DeviceCertificate=bytes HostPrivateKey=bytes HostCertificate=bytes RootPrivateKey=bytes "
            "RootCertificate=bytes SystemBUID=str HostID=str EscrowBag=bytes WiFiMACAddress=str UDID=str"
            "|-----BEGIN CERTIFICATE-----|HOST-ID-1");

  const PairingFile again = PairingFile::from_bytes(written);
  EXPECT_EQ(again.device_certificate, file.device_certificate);
  EXPECT_EQ(again.root_certificate, file.root_certificate);
  EXPECT_EQ(again.host_private_key, file.host_private_key) << "a key that is PEM text is written unchanged";
  EXPECT_EQ(again.escrow_bag, file.escrow_bag);
  EXPECT_EQ(again.udid, file.udid);
  EXPECT_EQ(again.wifi_mac_address, "aa:bb:cc:dd:ee:ff");
}

TEST(PairingFileWriter, OptionalKeysAreLeftOutAndPemIsNotWrappedTwice) {
  PairingFile file = record();
  file.escrow_bag.reset();
  file.udid.reset();
  const Bytes pem = to_bytes("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----");
  file.device_certificate = pem;
  const plist::Dictionary written = plist::dictionary_from_bytes(file.serialize());
  EXPECT_FALSE(written.contains("EscrowBag"));
  EXPECT_FALSE(written.contains("UDID"));
  EXPECT_EQ(*written.get_data("DeviceCertificate"), pem);

  file.device_certificate = record().device_certificate;
  const PairingFile again = PairingFile::from_bytes(file.serialize());
  EXPECT_FALSE(again.escrow_bag);
  EXPECT_FALSE(again.udid);
}

TEST(PairingFileWriter, ReadingFromAValue) {
  const plist::Value value = plist::from_bytes(tools::phone::lockdown::pairing_record(Pki::modern()));
  EXPECT_EQ(PairingFile::from_value(value).host_id, "HOST-ID-1");

  plist::Dictionary no_host = *value.as_dictionary();
  no_host.erase("HostID");
  plist::Dictionary bad_certificate = *value.as_dictionary();
  bad_certificate.insert("RootCertificate", to_bytes("-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----"));
  struct Case {
    plist::Value value;
    PelorusError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {plist::Value(plist::Array{}), PelorusError::Kind::Plist,
       "invalid type: sequence, expected struct RawPairingFile"},
      {plist::Value(no_host), PelorusError::Kind::Plist, "missing field `HostID`"},
      {plist::Value(bad_certificate), PelorusError::Kind::UnexpectedResponse,
       "failed to convert raw pairing file into pairing file"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    try {
      PairingFile::from_value(c.value);
      ADD_FAILURE() << "read";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.text(), c.text);
    }
    EXPECT_EQ(logs.mentions("Unable to convert raw pairing file into pairing file: "),
              c.kind == PelorusError::Kind::UnexpectedResponse);
  }
}

struct LockdownFromConnection : testing::AsyncTest {};

TEST_F(LockdownFromConnection, WrapsTheConnectionWithoutASession) {
  auto [a, b] = make_pipe_pair(executor());
  Pelorus connection(std::move(a), "lockdown");
  connection.set_udid("UDID-1");
  LockdownClient client(std::move(connection));
  EXPECT_FALSE(client.session_id());
  EXPECT_EQ(client.connection().label(), "lockdown");
  EXPECT_EQ(client.connection().udid(), "UDID-1");
}

}  // namespace
}  // namespace pelorus::lockdown
