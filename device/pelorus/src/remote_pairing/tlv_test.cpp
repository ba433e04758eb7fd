/*
 * Checks the TLV8 code on literal wire bytes and on round trips through both directions. The cases
 * sit at its limits: the 255-byte record, the ends of the known type codes, and input that stops
 * inside a record.
 */
#include "remote_pairing/tlv.hpp"

#include <gtest/gtest.h>

#include "remote_pairing/remote_pairing_error.hpp"
#include "tests/support/remote_pairing/expect_error.hpp"

namespace pelorus::remote_pairing::tlv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using T = PairingDataComponentType;

TEST(Tlv8Decode, StateAndPublicKey) {
  // State with one byte, then the header of a PublicKey record whose length 0x20 is the 32 key
  // bytes appended below.
  Bytes wire{0x06, 0x01, 0x01, 0x03, 0x20};
  Bytes key(32, 0xAB);
  wire.insert(wire.end(), key.begin(), key.end());
  auto entries = deserialize_tlv8(wire);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (TLV8Entry{{0x01}, T::State}));
  EXPECT_EQ(entries[1], (TLV8Entry{key, T::PublicKey}));
}

TEST(Tlv8Decode, EdgeCases) {
  EXPECT_TRUE(deserialize_tlv8(Bytes{}).empty());
  auto sep = deserialize_tlv8(Bytes{0xFF, 0x00});
  ASSERT_EQ(sep.size(), 1u);
  EXPECT_EQ(sep[0], (TLV8Entry{{}, T::Separator}));
  // The last byte, 0x07, is a type with no length behind it. It is dropped without an error, and
  // the complete State record before it is kept.
  auto trailing = deserialize_tlv8(Bytes{0x06, 0x01, 0x01, 0x07});
  ASSERT_EQ(trailing.size(), 1u);
  EXPECT_EQ(trailing[0].tlv_type, T::State);
}

TEST(Tlv8Decode, Errors) {
  struct Case {
    Bytes wire;
    std::string display;
  } cases[] = {
      {{0x06, 0x02, 0x01}, "Malformed TLV"},
      {{0x1E, 0x00}, "Unknown TLV: 30"},
      {{0xFE, 0x00}, "Unknown TLV: 254"},
      {{0x06, 0x01, 0x01, 0x03, 0xFF, 0x00}, "Malformed TLV"},
      // The length is checked before the type.
      {{0x1E, 0x05, 0x00}, "Malformed TLV"},
  };
  // The codes 0x1E = 30 and 0xFE = 254 are the first and last of the unknown range. In the fourth
  // case a good record comes before one that claims 255 bytes and has one, and the whole input is
  // still rejected.
  for (const Case& c : cases) {
    testing::expect_remote_pairing_error([&] { deserialize_tlv8(c.wire); }, c.display);
  }
}

TEST(Tlv8, FragmentsRoundTrip) {
  Bytes value(300);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
  std::vector<TLV8Entry> chunks{{Bytes(value.begin(), value.begin() + 255), T::EncryptedData},
                                {Bytes(value.begin() + 255, value.end()), T::EncryptedData},
                                {{0x06}, T::State}};
  Bytes wire = serialize_tlv8(chunks);
  // The 300 value bytes get two 2-byte headers, and the State record adds 3 bytes, 307 in all. The
  // second header therefore starts at 2 + 255 = 257, with its length of 45 at 258.
  ASSERT_EQ(wire.size(), 300u + 2 + 2 + 3);
  EXPECT_EQ(wire[0], 5);
  EXPECT_EQ(wire[1], 255);
  EXPECT_EQ(wire[257], 5);
  EXPECT_EQ(wire[258], 45);
  auto entries = deserialize_tlv8(wire);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(collect_component_data(entries, T::EncryptedData), value);
  EXPECT_TRUE(collect_component_data(entries, T::Proof).empty());
}

TEST(Tlv8, OverlongValueIsWrittenAsFragments) {
  std::vector<TLV8Entry> one{{Bytes(300, 0x11), T::Info}};
  auto entries = deserialize_tlv8(serialize_tlv8(one));
  // Decoding gives back two entries for the one that was written, so this round trip restores the
  // value but not the list.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].value.size(), 255u);
  EXPECT_EQ(collect_component_data(entries, T::Info), Bytes(300, 0x11));
  EXPECT_EQ(serialize_tlv8(std::vector<TLV8Entry>{{{}, T::Separator}}), (Bytes{0xFF, 0x00}));
}

TEST(Tlv8, DebugForm) {
  EXPECT_EQ(debug(TLV8Entry{{4, 2}, T::State}), "TLV8Entry { tlv_type: State, value: [4, 2] }");
  std::vector<TLV8Entry> list{{{}, T::ErrorResponse}, {{1}, T::AppInfo}};
  EXPECT_EQ(debug(list),
            "[TLV8Entry { tlv_type: ErrorResponse, value: [] }, TLV8Entry { tlv_type: AppInfo, value: [1] }]");
}

}  // namespace
}  // namespace pelorus::remote_pairing::tlv
