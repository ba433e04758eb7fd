#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace pelorus::xpc
