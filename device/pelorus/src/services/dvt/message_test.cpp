#include "services/dvt/message.hpp"

#include <gtest/gtest.h>

#include "tests/support/pelorus/hex.hpp"

#include "core/pelorus_error.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "services/dvt/dvt_error.hpp"
#include "tests/support/dvt/expect_error.hpp"

namespace pelorus::services::dvt::message {
namespace {

using pelorus::dvt_testing::expect_error;
using Kind = PelorusError::Kind;

using pelorus::testing::hex;

TEST(DtxAux, SerialisesByteForByte) {
  PrimitiveDictionary nested;
  nested.entries.push_back({AuxValue::string("x"), {}});
  PrimitiveDictionary dict;
  dict.entries.push_back({AuxValue::string("k"), {AuxValue::u32(1), AuxValue::null(), AuxValue::dictionary(nested)}});
  struct Case {
    const char* name;
    std::vector<AuxValue> values;
    const char* bytes;
  };
  const Case cases[] = {
      {"none", {}, "F0010000 00000000 00000000 00000000"},
      {"u32 5", {AuxValue::u32(5)}, "F0010000 00000000 0C000000 00000000 0A000000 03000000 05000000"},
      {"string", {AuxValue::string("ab")}, "F0010000 00000000 0E000000 00000000 0A000000 01000000 02000000 6162"},
      {"array", {AuxValue::array({9})}, "F0010000 00000000 0D000000 00000000 0A000000 02000000 01000000 09"},
      {"i64 -2", {AuxValue::i64(-2)}, "F0010000 00000000 10000000 00000000 0A000000 06000000 FEFFFFFFFFFFFFFF"},
      {"double 1.5", {AuxValue::real(1.5)}, "F0010000 00000000 10000000 00000000 0A000000 09000000 000000000000F83F"},
      {"null", {AuxValue::null()}, "F0010000 00000000 04000000 00000000 0A000000"},
      // The nested dictionary is written empty; a null inside writes nothing.
      {"dictionary",
       {AuxValue::dictionary(dict)},
       "F0010000 00000000 39000000 00000000 0A000000 F0000000 00000000 2500000000000000"
       " 0A000000 01000000 01000000 6B 03000000 01000000 F0000000 00000000 0000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(Aux::from_values(c.values).serialize()), to_hex(hex(c.bytes)));
  }
}

TEST(DtxAux, ParsesWhatItWrites) {
  const std::vector<AuxValue> values{AuxValue::string("sel"), AuxValue::u32(7), AuxValue::i64(-9), AuxValue::real(0.25),
                                     AuxValue::array({1, 2})};
  EXPECT_EQ(Aux::from_bytes(Aux::from_values(values).serialize()).values, values);
}

TEST(DtxAux, TypeWordUsesItsLowestByte) {
  Bytes b = hex("03010000 05000000");
  Cursor c(b);
  EXPECT_EQ(Aux::parse_primitive(c), AuxValue::u32(5));
  Bytes unknown = hex("07000000");
  Cursor u(unknown);
  expect_error([&] { Aux::parse_primitive(u); }, Kind::Dvt, "Unknown aux value type: 7");
}

TEST(DtxAux, MalformedBlocksAreRefused) {
  struct Case {
    const char* name;
    const char* bytes;
    Kind kind;
    const char* display;
  };
  const Case cases[] = {
      {"15 bytes", "F0010000 00000000 00000000 000000", Kind::NotEnoughBytes, "not enough bytes, expected 16, got 15"},
      {"declares more than it holds", "F0010000 00000000 10000000 00000000 0A000000", Kind::NotEnoughBytes,
       "not enough bytes, expected 32, got 20"},
      {"size whose sum with the header overflows", "F0010000 00000000 FFFFFFFF FFFFFFFF", Kind::NotEnoughBytes,
       "not enough bytes, expected 18446744073709551615, got 16"},
      {"string longer than the block", "F0010000 00000000 0C000000 00000000 0A000000 01000000 FFFFFFFF", Kind::Socket,
       "device socket io failed"},
      {"invalid UTF-8", "F0010000 00000000 0D000000 00000000 0A000000 01000000 01000000 FF", Kind::Utf8,
       "can't convert bytes to utf8"},
      {"nested dictionary past the end (other header)",
       "00000000 00000000 00000000 00000000 F0000000 00000000 FFFFFFFFFFFFFFFF", Kind::NotEnoughBytes,
       "not enough bytes, expected 18446744073709551615, got 32"},
      {"unknown type (other header)", "00000000 00000000 00000000 00000000 0A000000 08000000", Kind::Dvt,
       "Unknown aux value type: 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error([&] { Aux::from_bytes(hex(c.bytes)); }, c.kind, c.display);
  }
}

TEST(DtxAux, OtherHeaderSkipsNestedDictionaries) {
  const Bytes b =
      hex("00000000 00000000 00000000 00000000 F0000000 00000000 0400000000000000 AABBCCDD"
          " 0A000000 03000000 09000000");
  EXPECT_EQ(Aux::from_bytes(b).values, std::vector<AuxValue>{AuxValue::u32(9)});
}

TEST(DtxAux, DebugTexts) {
  EXPECT_EQ(AuxValue::null().debug(), "Null");
  EXPECT_EQ(AuxValue::string("a\"b").debug(), "String(\"a\\\"b\")");
  EXPECT_EQ(AuxValue::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).debug(),
            "Array(len=12, first_bytes=[1, 2, 3, 4, 5, 6, 7, 8, 9, 10])");
  EXPECT_EQ(AuxValue::u32(3).debug(), "U32(3)");
  EXPECT_EQ(AuxValue::i64(-4).debug(), "I64(-4)");
  EXPECT_EQ(AuxValue::real(2.5).debug(), "Double(2.5)");
  EXPECT_EQ(AuxValue::dictionary({}).debug(), "PrimitiveDictionary");
}

TEST(DtxMessage, SerialisesHeadersAndLengths) {
  Message m;
  m.message_header.identifier = 7;
  m.message_header.channel = -2;
  m.message_header.expects_reply = true;
  m.payload_header = PayloadHeader::method_invocation();
  m.data = plist::Value("ping");
  const Bytes payload = keyed_archive::archive(plist::Value("ping"));
  const Bytes bytes = m.serialize();
  const std::size_t n = payload.size();
  Bytes expected = hex("795B3D1F 20000000 0000 0100");
  append_le32(expected, static_cast<std::uint32_t>(16 + n));
  append(expected, hex("07000000 00000000 FEFFFFFF 01000000 02000000 00000000"));
  append_le32(expected, static_cast<std::uint32_t>(n));
  append(expected, hex("00000000"));
  append(expected, payload);
  EXPECT_EQ(to_hex(bytes), to_hex(expected));

  m.aux = Aux::from_values({});
  const Bytes with_aux = m.serialize();
  EXPECT_EQ(load_le32(with_aux.data() + 12), 16 + 16 + n);
  EXPECT_EQ(load_le32(with_aux.data() + 32 + 4), 16u);
  EXPECT_EQ(load_le32(with_aux.data() + 32 + 8), 16 + n);
}

TEST(DtxMessage, ValuesThatCannotBeArchived) {
  Message m;
  m.data = plist::Value(plist::Uid{3});
  expect_error([&] { m.serialize(); }, Kind::Dvt, "NSKeyedArchive error");
  expect_error([&] { AuxValue::archived_value(plist::Value(plist::Uid{3})); }, Kind::Dvt, "NSKeyedArchive error");
}

TEST(DtxMessage, RawReplies) {
  EXPECT_EQ(to_hex(Message::build_raw_reply(5, 9, 0, hex("AABB"))),
            to_hex(hex("795B3D1F 20000000 0000 0100 12000000 09000000 01000000 FBFFFFFF 00000000"
                       " 03000000 00000000 02000000 00000000 AABB")));
  const Bytes odd = Message::build_raw_reply(5, 9, 1, {});
  EXPECT_EQ(load_le32(odd.data() + 12), 16u);
  EXPECT_EQ(load_le32(odd.data() + 20), 2u);
  EXPECT_EQ(static_cast<std::int32_t>(load_le32(odd.data() + 24)), 5);
  EXPECT_EQ(odd[32], 0);
}

TEST(DtxMessage, InputSignRuleAndReplyFlag) {
  Bytes h = hex("795B3D1F 20000000 0000 0100 10000000 01000000 00000000 03000000 02000000");
  EXPECT_EQ(MessageHeader::parse(h).channel, -3);
  EXPECT_FALSE(MessageHeader::parse(h).expects_reply);
  store_le32(h.data() + 20, 1);
  EXPECT_EQ(MessageHeader::parse(h).channel, 3);
  store_le32(h.data() + 28, 1);
  EXPECT_TRUE(MessageHeader::parse(h).expects_reply);
}

TEST(DtxMessage, MalformedBodiesAreRefused) {
  const MessageHeader header;
  struct Case {
    const char* name;
    const char* body;
    Kind kind;
    const char* display;
  };
  const Case cases[] = {
      {"short payload header", "02000000 00000000", Kind::NotEnoughBytes, "not enough bytes, expected 16, got 8"},
      {"aux length past the body", "02000000 F0FFFFFF FFFFFFFF 00000000", Kind::NotEnoughBytes,
       "not enough bytes, expected 4294967296, got 16"},
      {"total below aux", "02000000 10000000 08000000 00000000 F0010000 00000000 00000000 00000000",
       Kind::NotEnoughBytes, "not enough bytes, expected 16, got 8"},
      {"total past the body", "03000000 00000000 FFFFFFFF 00000000", Kind::NotEnoughBytes,
       "not enough bytes, expected 4294967311, got 16"},
      {"payload not an archive", "03000000 00000000 02000000 00000000 AABB", Kind::Dvt, "NSKeyedArchive error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error([&] { Message::from_body(header, hex(c.body)); }, c.kind, c.display);
  }
}

}  // namespace
}  // namespace pelorus::services::dvt::message
