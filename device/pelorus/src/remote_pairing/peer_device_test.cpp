/*
 * Feeds `parse_peer_device_from_tlv` with entries built the way a phone's reply is laid out. One
 * complete dictionary serves as the baseline; each failure case removes or replaces a single field
 * of it, encodes the result and expects one exact message. Cases that fail before the fields are
 * read use hand-made entries or a non-dictionary value.
 */
#include "remote_pairing/peer_device.hpp"

#include <gtest/gtest.h>

#include "remote_pairing/opack.hpp"
#include "tests/support/remote_pairing/expect_error.hpp"

namespace pelorus::remote_pairing {
namespace {

using tlv::PairingDataComponentType;
using tlv::TLV8Entry;
using Kind = PelorusError::Kind;

// Holds the five fields the parser requires plus `btAddr` and `mac`, which it must ignore.
plist::Dictionary full_info() {
  plist::Dictionary info;
  info.insert("altIRK", Bytes(16, 0xA5));
  info.insert("accountID", "ACCOUNT");
  info.insert("model", "iPhone17,1");
  info.insert("name", "Phone");
  info.insert("remotepairing_udid", "00008140-001");
  info.insert("btAddr", "AA:BB:CC:DD:EE:FF");
  info.insert("mac", Bytes(6, 1));
  return info;
}

// Encodes the value and cuts it into Info entries of up to 255 bytes, as TLV8 does. The leading
// Identifier entry shows that other types aren't mixed into the joined payload.
std::vector<TLV8Entry> info_entries(const plist::Value& info) {
  Bytes opack = opack::plist_to_opack(info);
  std::vector<TLV8Entry> out{{to_bytes("phone-id"), PairingDataComponentType::Identifier}};
  for (std::size_t i = 0; i < opack.size(); i += 255)
    out.push_back(
        {Bytes(opack.begin() + i, opack.begin() + std::min(opack.size(), i + 255)), PairingDataComponentType::Info});
  return out;
}

TEST(PeerDevice, ReadsInfoIgnoringExtraKeys) {
  PeerDevice peer = parse_peer_device_from_tlv(info_entries(plist::Value(full_info())));
  EXPECT_EQ(peer, (PeerDevice{Bytes(16, 0xA5), "ACCOUNT", "iPhone17,1", "Phone", "00008140-001"}));
}

TEST(PeerDevice, InfoSplitOverFragmentsIsJoined) {
  plist::Dictionary info = full_info();
  // The padding takes the encoding from 139 to 750 bytes, cut as 255, 255 and 240. With the
  // Identifier entry that makes four, which the assertion below confirms before the join is
  // tested.
  info.insert("padding", std::string(600, 'p'));
  std::vector<TLV8Entry> entries = info_entries(plist::Value(info));
  ASSERT_GT(entries.size(), 3u);
  EXPECT_EQ(parse_peer_device_from_tlv(entries).name, "Phone");
}

TEST(PeerDevice, Failures) {
  // Each call starts from a fresh full dictionary, so only the named key is missing.
  auto without = [](const char* key) {
    plist::Dictionary d = full_info();
    d.erase(key);
    return plist::Value(d);
  };
  plist::Dictionary string_irk = full_info();
  // Inserting under an existing key replaces its value. A string here must be reported as a
  // missing data field, the same as an absent one.
  string_irk.insert("altIRK", "not data");
  plist::Dictionary short_irk = full_info();
  short_irk.insert("altIRK", Bytes(12, 0));
  plist::Dictionary number_name = full_info();
  // A number under `name` encodes without trouble, so the refusal comes from the field lookup and
  // not from OPACK.
  number_name.insert("name", 5);
  struct Case {
    std::vector<TLV8Entry> entries;
    std::string text;
  } cases[] = {
      {{{{2}, PairingDataComponentType::ErrorResponse}}, "TLV error response in pair record save"},
      {{{{1}, PairingDataComponentType::State}}, "missing info payload in pair record response"},
      {{{{0xA0}, PairingDataComponentType::Info}},
       "failed to parse OPACK info payload from pair record response: OPACK back-reference 0 out of range, only 0 "
       "objects seen"},
      {info_entries(plist::Value(plist::Array{})), "info OPACK payload is not a dictionary"},
      {info_entries(plist::Value(string_irk)), "missing data field `altIRK` in peer device info"},
      {info_entries(plist::Value(short_irk)), "invalid altIRK length in peer device info: expected 16 bytes, got 12"},
      {info_entries(without("remotepairing_udid")), "missing string field `remotepairing_udid` in peer device info"},
      {info_entries(without("accountID")), "missing string field `accountID` in peer device info"},
      {info_entries(plist::Value(number_name)), "missing string field `name` in peer device info"},
  };
  for (const Case& c : cases) {
    // The prefix belongs to the error kind, so the table lists just the part chosen by the parser.
    testing::expect_error([&] { parse_peer_device_from_tlv(c.entries); }, Kind::UnexpectedResponse,
                          "unexpected response from device: " + c.text);
  }
}

}  // namespace
}  // namespace pelorus::remote_pairing
