#include <gtest/gtest.h>

#include <stdexcept>

#include "core/pelorus_error.hpp"
#include "plist/value.hpp"
#include "xpc/format.hpp"
#include "xpc/xpc_error.hpp"
#include "xpc/xpc_macro.hpp"

namespace pelorus::xpc {
namespace {

TEST(XpcReaders, SignedAndUnsignedIntegersFromNumbersAndText) {
  struct Case {
    XPCObject value;
    std::optional<std::int64_t> as_signed;
    std::optional<std::uint64_t> as_unsigned;
  };
  const Case cases[] = {
      {XPCObject(std::int64_t{5}), 5, std::nullopt},
      {XPCObject(std::uint64_t{5}), std::nullopt, 5u},
      {XPCObject("-42"), -42, std::nullopt},
      {XPCObject("+7"), 7, 7u},
      {XPCObject("-"), std::nullopt, std::nullopt},
      {XPCObject(""), std::nullopt, std::nullopt},
      {XPCObject("+"), std::nullopt, std::nullopt},
      {XPCObject("9223372036854775807"), INT64_MAX, 9223372036854775807u},
      {XPCObject("9223372036854775808"), std::nullopt, 9223372036854775808u},
      {XPCObject("-9223372036854775808"), INT64_MIN, std::nullopt},
      {XPCObject("-9223372036854775809"), std::nullopt, std::nullopt},
      {XPCObject("18446744073709551615"), std::nullopt, UINT64_MAX},
      {XPCObject("18446744073709551616"), std::nullopt, std::nullopt},
      {XPCObject(" 1"), std::nullopt, std::nullopt},
      {XPCObject("1e3"), std::nullopt, std::nullopt},
      {XPCObject(1.0), std::nullopt, std::nullopt},
      {XPCObject(true), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.as_signed_integer(), c.as_signed) << c.value.debug();
    EXPECT_EQ(c.value.as_unsigned_integer(), c.as_unsigned) << c.value.debug();
  }
  EXPECT_EQ(*XPCObject("t").as_string(), "t");
  EXPECT_EQ(XPCObject(std::int64_t{1}).as_string(), nullptr);
}

Bytes wrapped_chunk(std::uint64_t declared_body, std::size_t total) {
  Bytes chunk(total, 0xEE);
  store_le32(chunk.data(), kMessageMagic);
  store_le64(chunk.data() + 8, declared_body);
  return chunk;
}

TEST(XpcReaders, FileTransferChunksLoseOnlyAWholeWrapper) {
  struct Case {
    const char* name;
    Bytes chunk;
    std::size_t left;
    bool stripped;
  };
  Bytes short_chunk = wrapped_chunk(0, 24);
  short_chunk.pop_back();
  Bytes other_magic = wrapped_chunk(0, 30);
  other_magic[0] ^= 1;
  const Case cases[] = {
      {"body of 6 in 30 bytes: nothing after it", wrapped_chunk(6, 30), 0, true},
      {"body of 2: four bytes of data after it", wrapped_chunk(2, 30), 4, true},
      {"body of 10 does not fit: unchanged", wrapped_chunk(10, 30), 30, false},
      {"a body length that would overflow", wrapped_chunk(UINT64_MAX - 10, 30), 30, false},
      {"shorter than a header", short_chunk, 23, false},
      {"another magic", other_magic, 30, false},
  };
  for (const auto& c : cases) {
    auto [rest, stripped] = strip_xpc_wrapper_prefix(c.chunk);
    EXPECT_EQ(rest.size(), c.left) << c.name;
    EXPECT_EQ(stripped, c.stripped) << c.name;
    if (stripped) {
      EXPECT_EQ(rest.data(), c.chunk.data() + (c.chunk.size() - c.left)) << c.name;
    }
  }
}

TEST(XpcReaders, FormatFaultsAreNumberedAfterTheHttp2Ones) {
  EXPECT_EQ(to_pelorus_error(XpcError::unknown_xpc_type(1)).sub_code(), 4u);
  EXPECT_EQ(to_pelorus_error(XpcError::invalid_c_string()).sub_code(), 8u);
}

TEST(XpcReaders, FlagsCompareByEncodingAndDictionariesMustBeDictionaries) {
  EXPECT_EQ(XPCFlag::Custom(0x1), XPCFlag::AlwaysSet());
  EXPECT_EQ(XPCFlag::AlwaysSet() | XPCFlag::DataFlag(), XPCFlag::Custom(0x101));
  EXPECT_NE(XPCFlag::Reply(), XPCFlag::WantingReply());

  EXPECT_EQ(into_xpc_dict(XPCObject(XPCDictionary{{"k", XPCObject("v")}})).size(), 1u);
  try {
    into_xpc_dict(XPCObject(std::int64_t{3}));
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "xpc! macro merge `:<` expects a dictionary, found " + XPCObject(std::int64_t{3}).debug());
  }
}

TEST(XpcReaders, ValuesConvertedForRequests) {
  const Uuid id{};
  EXPECT_EQ(to_xpc_value(std::int64_t{-3}), XPCObject(std::int64_t{-3}));
  EXPECT_EQ(to_xpc_value(std::string_view("a")), XPCObject("a"));
  EXPECT_EQ(to_xpc_value(Bytes{1, 2}), XPCObject(XPCData{{1, 2}}));
  EXPECT_EQ(to_xpc_value(id), XPCObject(XPCUuid(id)));
  const std::vector<std::string_view> list = {"x", "y"};
  EXPECT_EQ(to_xpc_value(list), XPCObject(XPCArray{XPCObject("x"), XPCObject("y")}));
}

TEST(XpcStructure, EveryKindTaggedByItsName) {
  using plist::Array;
  using plist::Dictionary;
  using plist::Value;
  const Uuid uuid = *Uuid::parse("0b9bd2d4-3f1e-4f6b-9a7c-0123456789ab");
  const Value structure = Dictionary{
      {"Dictionary",
       Dictionary{{"none", "Null"},
                  {"yes", Dictionary{{"Bool", true}}},
                  {"list", Dictionary{{"Array", Array{Dictionary{{"Int64", -3}}, Dictionary{{"UInt64", 7}}}}}},
                  {"half", Dictionary{{"Double", 0.5}}},
                  {"whole", Dictionary{{"Double", 2}}},
                  {"text", Dictionary{{"String", "x"}}},
                  {"bytes", Dictionary{{"Data", Bytes{1, 2}}}},
                  {"id", Dictionary{{"Uuid", uuid.to_string()}}},
                  {"file", Dictionary{{"FileTransfer", Dictionary{{"msg_id", 9}, {"data", "Null"}}}}}}}};
  const XPCObject expected(
      XPCDictionary{{"none", XPCObject(XPCNull{})},
                    {"yes", XPCObject(true)},
                    {"list", XPCObject(XPCArray{XPCObject(std::int64_t{-3}), XPCObject(std::uint64_t{7})})},
                    {"half", XPCObject(0.5)},
                    {"whole", XPCObject(2.0)},
                    {"text", XPCObject("x")},
                    {"bytes", XPCObject(XPCData{{1, 2}})},
                    {"id", XPCObject(uuid)},
                    {"file", XPCObject(XPCFileTransfer(9, XPCObject(XPCNull{})))}});
  EXPECT_EQ(XPCObject::from_structure(structure), expected);
}

TEST(XpcStructure, SaysWhatItExpected) {
  using plist::Dictionary;
  using plist::Value;
  const std::string unreadable("\xff\xfe");
  struct Case {
    const char* what;
    Value structure;
    std::string text;
  } cases[] = {
      {"a number", Value(5), "invalid type: integer, expected enum XPCObject"},
      {"two tags", Dictionary{{"Bool", true}, {"String", "x"}}, "invalid length 2, expected enum XPCObject"},
      {"a tag that can't be read", Dictionary{{unreadable, true}},
       "invalid type: byte array, expected variant identifier"},
      {"a tag of no kind", Dictionary{{"Float", 1.0}},
       "unknown variant `Float`, expected one of `Null`, `Bool`, `Dictionary`, `Array`, `Double`, `Int64`, `UInt64`, "
       "`Date`, `String`, `Data`, `Uuid`, `FileTransfer`"},
      {"a file transfer that is no structure", Dictionary{{"FileTransfer", Value(3)}},
       "invalid type: integer, expected struct variant XPCObject::FileTransfer"},
      {"a file transfer with a key that can't be read",
       Dictionary{{"FileTransfer", Dictionary{{unreadable, 1}, {"msg_id", 1}, {"data", "Null"}}}},
       "invalid type: byte array, expected field identifier"},
      {"a file transfer without its data", Dictionary{{"FileTransfer", Dictionary{{"msg_id", 1}}}},
       "missing field `data`"},
      {"a negative unsigned", Dictionary{{"UInt64", -1}}, "invalid value: integer `-1`, expected u64"},
      {"content of another kind", Dictionary{{"Bool", "yes"}}, "invalid type: string, expected a boolean"},
  };
  for (const Case& c : cases) {
    try {
      XPCObject::from_structure(c.structure);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::Plist) << c.what;
      EXPECT_EQ(e.debug(), "Plist(\"" + c.text + "\")") << c.what;
    }
  }
}

}  // namespace
}  // namespace pelorus::xpc
