#include "lockdown/pairing_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"
#include "tools/phone/lockdown/lockdown_server.hpp"
#include "tools/phone/lockdown/pki.hpp"

namespace pelorus::lockdown {
namespace {

using tools::phone::lockdown::Pki;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

plist::Dictionary record_dictionary() {
  return plist::dictionary_from_bytes(tools::phone::lockdown::pairing_record(Pki::modern()));
}

Bytes xml(const plist::Dictionary& d) { return to_bytes(plist::to_xml(plist::Value(d))); }

// The same list in binary form, written by Python's plistlib.
Bytes binary_by_plistlib(const Bytes& xml_bytes) {
  char in_path[] = "/tmp/pairing-XXXXXX";
  int fd = mkstemp(in_path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, xml_bytes.data(), xml_bytes.size()), static_cast<ssize_t>(xml_bytes.size()));
  close(fd);
  std::string command = std::string(
                            "python3 -c \"import plistlib,sys; "
                            "sys.stdout.buffer.write(plistlib.dumps(plistlib.load(open(sys.argv[1],'rb')), "
                            "fmt=plistlib.FMT_BINARY))\" ") +
                        in_path;
  FILE* p = popen(command.c_str(), "r");
  Bytes out;
  int c;
  while ((c = fgetc(p)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(pclose(p), 0);
  unlink(in_path);
  return out;
}

TEST(EnsurePemHeaders, KeepsPemRewrapsBase64AndEncodesDer) {
  std::string b64(100, 'A');
  std::string crlf = b64.substr(0, 50) + "\r\n" + b64.substr(50) + "\r\n";
  std::string wrapped =
      "-----BEGIN CERTIFICATE-----\n" + b64.substr(0, 64) + "\n" + b64.substr(64) + "\n-----END CERTIFICATE-----";
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"-----BEGIN X-----\nabc\n-----END X-----\n", "-----BEGIN X-----\nabc\n-----END X-----\n"},
      {crlf, wrapped},
      {"", "-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----"},
      // A character outside the alphabet makes it raw bytes, encoded whole.
      {"ab*c", "-----BEGIN CERTIFICATE-----\nYWIqYw==\n-----END CERTIFICATE-----"},
      {std::string("\xff\x00\x01", 3), "-----BEGIN CERTIFICATE-----\n/wAB\n-----END CERTIFICATE-----"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(ensure_pem_headers(as_bytes(c.input), "CERTIFICATE")), c.expected) << c.input;
}

TEST(PairingFile, ReadsXmlAndBinaryRecordsAlike) {
  Bytes record = tools::phone::lockdown::pairing_record(Pki::modern());
  for (const Bytes& bytes : {record, binary_by_plistlib(record)}) {
    PairingFile file = PairingFile::from_bytes(bytes);
    EXPECT_EQ(file.device_certificate, tools::phone::lockdown::der(Pki::modern().device));
    EXPECT_EQ(file.host_certificate, tools::phone::lockdown::der(Pki::modern().host));
    EXPECT_EQ(file.root_certificate, tools::phone::lockdown::der(Pki::modern().root));
    EXPECT_EQ(file.host_private_key, tools::phone::lockdown::pem(Pki::modern().host_key));
    EXPECT_EQ(file.host_id, "HOST-ID-1");
    EXPECT_EQ(file.system_buid, "SYSTEM-BUID-1");
    EXPECT_EQ(file.udid, "00008110-TESTDEVICE");
    EXPECT_FALSE(file.escrow_bag);
  }
}

TEST(PairingFile, AcceptsCertificatesAsBareBase64OrRawDer) {
  const Bytes device_der = tools::phone::lockdown::der(Pki::modern().device);
  std::string b64 = base64_encode(device_der);
  std::string lines;
  for (std::size_t i = 0; i < b64.size(); i += 76) lines += b64.substr(i, 76) + "\r\n";
  for (const Bytes& stored : {device_der, to_bytes(lines)}) {
    plist::Dictionary d = record_dictionary();
    d.insert("DeviceCertificate", stored);
    d.insert("Extra", plist::Array{1, "two"});
    d.erase("UDID");
    EXPECT_EQ(PairingFile::from_bytes(xml(d)).device_certificate, device_der);
  }
}

TEST(PairingFile, RefusesIncompleteOrMistypedRecords) {
  auto without = [](const char* key) {
    plist::Dictionary d = record_dictionary();
    d.erase(key);
    return d;
  };
  auto with = [](const char* key, plist::Value v) {
    plist::Dictionary d = record_dictionary();
    d.insert(key, std::move(v));
    return d;
  };
  struct Case {
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {xml(without("WiFiMACAddress")), "failed to parse raw pairing file from bytes"},
      {xml(without("HostID")), "failed to parse raw pairing file from bytes"},
      {xml(with("HostCertificate", "a string")), "failed to parse raw pairing file from bytes"},
      {xml(with("SystemBUID", 5)), "failed to parse raw pairing file from bytes"},
      {to_bytes("not a property list"), "failed to parse raw pairing file from bytes"},
      {xml(with("RootCertificate", to_bytes("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----"))),
       "failed to convert raw pairing file into pairing file"},
  };
  LogCapture capture;
  for (const auto& c : cases) {
    try {
      PairingFile::from_bytes(c.bytes);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::UnexpectedResponse);
      EXPECT_EQ(e.display(), std::string("unexpected response from device: ") + c.message);
    }
  }
  // The keys of the record never reach the log.
  std::string key_text = text(tools::phone::lockdown::pem(Pki::modern().host_key));
  EXPECT_FALSE(capture.mentions(key_text.substr(40, 40)));
}

}  // namespace
}  // namespace pelorus::lockdown
