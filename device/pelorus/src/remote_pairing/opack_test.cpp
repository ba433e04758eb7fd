/*
 * Pins the OPACK encoder and decoder byte by byte. The encode tests compare `plist_to_opack`
 * output with literal wire bytes. The decode tests feed hand-written bytes to `opack_to_plist`,
 * which is the only way to reach back-references and the two-byte integer, since the encoder emits
 * neither in these vectors. Failure cases compare the full exception text, because callers embed
 * it in their own messages. Two tests also send encoder output back through the decoder.
 */
#include "remote_pairing/opack.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "core/pelorus_error.hpp"

namespace pelorus::remote_pairing::opack {
namespace {

using Bytes = std::vector<std::uint8_t>;

plist::Value str(const char* s) { return plist::Value(std::string(s)); }
plist::Value uint(std::uint64_t v) { return plist::Value(v); }

// Integers 0 to 39 live in the tag itself as 0x08 + n, so 39 is 0x2F and 40 is the first to need a
// payload byte. 300 would fit two bytes but goes out in the four-byte form: 0x12C becomes 2C 01 00
// 00 after 0x32. A signed 7 encodes just like an unsigned one. 1.5 survives a trip through a
// 32-bit float, so it takes the short 0x35 form.
TEST(OpackEncode, Vectors) {
  struct Case {
    plist::Value value;
    Bytes wire;
  } cases[] = {
      {uint(300), {0x32, 0x2C, 0x01, 0x00, 0x00}},
      {uint(39), {0x2F}},
      {uint(0), {0x08}},
      {uint(40), {0x30, 0x28}},
      {uint(255), {0x30, 0xFF}},
      {uint(0x100000000ull), {0x33, 0, 0, 0, 0, 1, 0, 0, 0}},
      {plist::Value(std::int64_t{7}), {0x0F}},
      {plist::Value(true), {0x01}},
      {plist::Value(false), {0x02}},
      {str("abc"), {0x43, 0x61, 0x62, 0x63}},
      {str(""), {0x40}},
      {plist::Value(1.5), {0x35, 0x3F, 0xC0, 0x00, 0x00}},
      {plist::Value(plist::Dictionary{}), {0xE0}},
      {plist::Value(plist::Array{}), {0xD0}},
      {plist::Value(Bytes{9, 8}), {0x72, 9, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(plist_to_opack(c.value), c.wire);

  // 0.1 has no exact 32-bit float equivalent, so it must keep all eight bytes under tag 0x36.
  Bytes real = plist_to_opack(plist::Value(0.1));
  ASSERT_EQ(real.size(), 9u);
  EXPECT_EQ(real[0], 0x36);
  auto bits = std::bit_cast<std::uint64_t>(0.1);
  // Shifts run from 56 down to 0, which puts the most significant byte right after the tag, unlike
  // the little-endian integers.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(real[1 + i], static_cast<std::uint8_t>(bits >> (56 - 8 * i)));
}

// Each row sits on a boundary between length forms. A 32-character string still fits in the tag
// (0x40 + 32 = 0x60), while 33 needs a length byte. 70000 is 0x11170, hence 70 11 01 00 after
// 0x63.
TEST(OpackEncode, LengthForms) {
  struct Case {
    std::size_t len;
    Bytes prefix;
  } cases[] = {{32, {0x60}},
               {33, {0x61, 33}},
               {255, {0x61, 255}},
               {256, {0x62, 0x00, 0x01}},
               {70000, {0x63, 0x70, 0x11, 0x01, 0x00}}};
  for (const Case& c : cases) {
    Bytes s = plist_to_opack(plist::Value(std::string(c.len, 'x')));
    EXPECT_EQ(Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(c.prefix.size())), c.prefix) << c.len;
    EXPECT_EQ(s.size(), c.prefix.size() + c.len);
    Bytes d = plist_to_opack(plist::Value(Bytes(c.len, 1)));
    // Data uses the same ladder as strings with tags 0x30 higher, so 32 bytes start with 0x90 and
    // 33 with 0x91.
    EXPECT_EQ(d[0], c.prefix[0] + 0x30) << c.len;
  }
}

// The low nibble of a container tag holds the count, but 0xF is reserved for the open form.
// Fifteen entries therefore can't be written as a count and must end with the terminator 0x03.
TEST(OpackEncode, ContainersOfFifteenUseTheOpenForm) {
  plist::Dictionary dict;
  plist::Array items;
  for (int i = 0; i < 15; ++i) {
    dict.insert("k" + std::to_string(i), uint(1));
    items.push_back(uint(1));
  }
  Bytes d = plist_to_opack(plist::Value(dict));
  EXPECT_EQ(d.front(), 0xEF);
  EXPECT_EQ(d.back(), 0x03);
  Bytes a = plist_to_opack(plist::Value(items));
  EXPECT_EQ(a.front(), 0xDF);
  EXPECT_EQ(a.back(), 0x03);
  EXPECT_EQ(opack_to_plist(d), plist::Value(dict));
  EXPECT_EQ(opack_to_plist(a), plist::Value(items));
}

TEST(OpackEncode, ValuesWithoutOpackFormAreRefused) {
  EXPECT_THROW(plist_to_opack(plist::Value(std::int64_t{-1})), PelorusError);
}

TEST(OpackDecode, Vectors) {
  EXPECT_EQ(opack_to_plist(Bytes{0xD2, 0x43, 0x61, 0x62, 0x63, 0xA0}),
            plist::Value(plist::Array{str("abc"), str("abc")}));
  EXPECT_EQ(opack_to_plist(Bytes{0xDF, 0x08, 0x09, 0x03}), plist::Value(plist::Array{uint(0), uint(1)}));
  EXPECT_EQ(opack_to_plist(Bytes{0xEF, 0x03}), plist::Value(plist::Dictionary{}));
  // The 2-byte integer is remembered: A0 refers to it.
  EXPECT_EQ(opack_to_plist(Bytes{0xD2, 0x31, 0x34, 0x12, 0xA0}),
            plist::Value(plist::Array{uint(0x1234), uint(0x1234)}));
  EXPECT_EQ(opack_to_plist(Bytes{0x35, 0x3F, 0xC0, 0x00, 0x00}), plist::Value(1.5));
}

// Six elements are read in order: "a", 0, "a", the dictionary {"b": "c"}, then A1 and A2. Were the
// second "a", the 0 or the dictionary given a slot, A1 would no longer resolve to "b".
TEST(OpackDecode, BackReferenceTable) {
  // Small integers and containers are not remembered; equal strings only once;
  // dictionary keys count. Table: "a", "b", then "c".
  Bytes wire{0xD6, 0x41, 'a', 0x08, 0x41, 'a', 0xE1, 0x41, 'b', 0x41, 'c', 0xA1, 0xA2};
  plist::Dictionary inner;
  inner.insert("b", str("c"));
  EXPECT_EQ(opack_to_plist(wire),
            plist::Value(plist::Array{str("a"), uint(0), str("a"), plist::Value(inner), str("b"), str("c")}));
  // A back-reference can be a dictionary key.
  plist::Dictionary keyed;
  keyed.insert("k", uint(1));
  EXPECT_EQ(opack_to_plist(Bytes{0xD2, 0x41, 'k', 0xE1, 0xA0, 0x09}),
            plist::Value(plist::Array{str("k"), plist::Value(keyed)}));
}

TEST(OpackDecode, RepeatedKeyKeepsFirstPositionAndLaterValue) {
  // Three pairs arrive as x=0, y=1, x=2 and collapse to two entries, with x still first but now
  // holding 2.
  plist::Value v = opack_to_plist(Bytes{0xE3, 0x41, 'x', 0x08, 0x41, 'y', 0x09, 0x41, 'x', 0x0A});
  // The reference points into `v`, so `v` has to stay alive for the checks below.
  const plist::Dictionary& d = *v.as_dictionary();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.begin()->first, "x");
  EXPECT_EQ(d.begin()->second, uint(2));
}

// A 0x30 with no payload reports a missing tag, not a missing byte, whereas 0x62 names its two
// length bytes. The length of 2^64 - 1 must be compared with what remains without wrapping around.
// In the C4 row the last of eight little-endian bytes is 1, giving index 2^56.
TEST(OpackDecode, Errors) {
  struct Case {
    Bytes wire;
    std::string text;
  } cases[] = {
      {{0xA0}, "OPACK back-reference 0 out of range, only 0 objects seen"},
      {{0x01, 0x01}, "unexpected trailing bytes after OPACK payload: 1"},
      {{0xE1, 0x08, 0x08}, "dictionary key is not a string"},
      {{0x62, 0x05}, "unexpected EOF while reading 2 bytes"},
      {{}, "unexpected EOF while reading OPACK tag"},
      {{0x30}, "unexpected EOF while reading OPACK tag"},
      {{0x03}, "unexpected OPACK terminator"},
      {{0x00}, "unsupported OPACK tag: 0x0"},
      {{0x34}, "unsupported OPACK tag: 0x34"},
      {{0xF0}, "unsupported OPACK tag: 0xf0"},
      {{0x43, 'a'}, "unexpected EOF while reading 3 bytes"},
      {{0x64, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "unexpected EOF while reading 18446744073709551615 bytes"},
      {{0xDF, 0x08}, "unexpected EOF while reading OPACK tag"},
      {{0xD2, 0x08}, "unexpected EOF while reading OPACK tag"},
      {{0x42, 0xC3, 0x28}, "invalid UTF-8 string in OPACK payload: invalid utf-8 sequence at index 0"},
      {{0x41, 0x80}, "invalid UTF-8 string in OPACK payload: invalid utf-8 sequence at index 0"},
      {{0xC4, 0, 0, 0, 0, 0, 0, 0, 1}, "OPACK back-reference 72057594037927936 out of range, only 0 objects seen"},
  };
  for (const Case& c : cases) {
    try {
      opack_to_plist(c.wire);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const OpackError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// Sixty-four one-element arrays around an integer are accepted, so the scalar inside doesn't count
// as a level. The 100000-level input has to be refused by the depth limit, before nesting that
// deep is followed to its end.
TEST(OpackDecode, NestingIsBounded) {
  Bytes ok(kMaxDepth, 0xD1);
  ok.push_back(0x08);
  EXPECT_NO_THROW(opack_to_plist(ok));
  Bytes deep(100000, 0xD1);
  deep.push_back(0x08);
  try {
    opack_to_plist(deep);
    ADD_FAILURE() << "deep nesting accepted";
  } catch (const OpackError& e) {
    EXPECT_EQ(std::string(e.what()), "OPACK nesting deeper than 64 levels");
  }
}

TEST(Opack, RoundTripOfAnInfoDictionary) {
  plist::Dictionary info;
  // The payload bytes equal the back-reference tag 0xA1, so the decoder must take them as plain
  // contents by length.
  info.insert("altIRK", plist::Value(Bytes(16, 0xA1)));
  info.insert("btAddr", str("11:22:33:44:55:66"));
  info.insert("mac", plist::Value(Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  info.insert("remotepairing_serial_number", str("AAAAAAAAAAAA"));
  info.insert("accountID", str("5a0b2fa6-0e0f-3b34-9d52-0e1b2c3d4e5f"));
  // 2.25 is exact as a 32-bit float and 2^20 needs more than one byte, so both a real and a wide
  // integer take part.
  info.insert("nested", plist::Value(plist::Array{plist::Value(2.25), plist::Value(false), uint(1u << 20)}));
  plist::Value value(info);
  EXPECT_EQ(opack_to_plist(plist_to_opack(value)), value);
}

}  // namespace
}  // namespace pelorus::remote_pairing::opack
