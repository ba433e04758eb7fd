#include "xpc/format.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/bytes.hpp"
#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "plist/value.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "tests/support/pelorus/hex.hpp"
#include "xpc/xpc_error.hpp"

namespace pelorus::xpc {
namespace {

using pelorus::testing::error_of;
using pelorus::testing::hex;

Bytes encode_one(const XPCObject& object) {
  Bytes out;
  object.encode_object(out);
  return out;
}

XPCObject decode_one(const Bytes& bytes) {
  XpcCursor cursor(bytes);
  return decode_object(cursor);
}

TEST(XpcObjectEncoding, MatchesTheWireLayout) {
  XPCDictionary nested;
  nested.insert("abc", XPCObject(XPCNull{}));
  nested.insert("abcd", XPCObject(std::uint64_t{7}));
  const struct {
    const char* name;
    XPCObject object;
    const char* bytes;
  } cases[] = {
      {"null", XPCNull{}, "00100000"},
      {"bool true", true, "00200000 01000000"},
      {"bool false", false, "00200000 00000000"},
      {"int64 -2", std::int64_t{-2}, "00300000 feffffffffffffff"},
      {"uint64", std::uint64_t{0x0100000000000006}, "00400000 0600000000000001"},
      {"double 1.5", 1.5, "00500000 000000000000f83f"},
      {"date", XPCDate(std::chrono::seconds(1) + std::chrono::nanoseconds(5)), "00700000 05ca9a3b00000000"},
      {"string of 3", "abc", "00900000 04000000 61626300"},
      {"string of 4", "abcd", "00900000 05000000 61626364 00000000"},
      {"empty string", "", "00900000 01000000 00000000"},
      {"data of 5", XPCData{{1, 2, 3, 4, 5}}, "00800000 05000000 01020304 05000000"},
      {"data of 0", XPCData{}, "00800000 00000000"},
      {"uuid", Uuid(Uuid::Octets{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
       "00a00000 000102030405060708090a0b0c0d0e0f"},
      {"empty dictionary", XPCDictionary{}, "00f00000 04000000 00000000"},
      {"empty array", XPCArray{}, "00e00000 04000000 00000000"},
      {"array", XPCArray{true, XPCNull{}}, "00e00000 10000000 02000000 00200000 01000000 00100000"},
      // a 3-byte key takes 4 bytes with its NUL, a 4-byte key 8
      {"dictionary", nested,
       "00f00000 20000000 02000000 61626300 00100000 61626364 00000000 00400000 0700000000000000"},
      {"file transfer", XPCFileTransfer(9, XPCObject(true)), "00a00100 0900000000000000 00200000 01000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(encode_one(c.object)), to_hex(hex(c.bytes)));
    EXPECT_EQ(decode_one(hex(c.bytes)), c.object);
  }
}

TEST(XpcObjectEncoding, BodyHasMagicAndVersion) {
  EXPECT_EQ(to_hex(XPCObject(XPCDictionary{}).encode()),
            "4237134205000000"
            "00f000000400000000000000");
}

TEST(XpcObjectDecoding, AcceptsAnyNonZeroBoolAndMissingTrailingPadding) {
  EXPECT_EQ(decode_one(hex("00200000 07000000")), XPCObject(true));
  // The body ends right after the string's NUL; padding is skipped unread.
  EXPECT_EQ(XPCObject::decode(hex("42371342 05000000 00900000 02000000 6100")), XPCObject("a"));
  EXPECT_EQ(XPCObject::decode(hex("42371342 05000000 00800000 01000000 ff")), XPCObject(XPCData{{0xff}}));
}

TEST(XpcObjectDecoding, DuplicateKeysKeepFirstPositionAndLastValue) {
  const auto object =
      decode_one(hex("00f00000 00000000 03000000 61000000 00100000 62000000 00100000 "
                     "61000000 00200000 01000000"));
  const auto& dict = *object.get<XPCDictionary>();
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict.entries()[0].first, "a");
  EXPECT_EQ(dict.entries()[0].second, XPCObject(true));
  EXPECT_EQ(dict.entries()[1].first, "b");
}

TEST(XpcObjectDecoding, Faults) {
  using K = PelorusError::Kind;
  using XK = XpcError::Kind;
  const struct {
    const char* name;
    const char* bytes;
    K kind;
    std::optional<XK> xpc;
  } cases[] = {
      {"unknown type 0x6000", "00600000", K::Xpc, XK::UnknownXpcType},
      {"not a multiple of 0x1000", "01100000", K::Xpc, XK::UnknownXpcType},
      {"string without NUL", "00900000 03000000 61626300", K::Xpc, XK::InvalidCString},
      {"string with inner NUL", "00900000 04000000 61006200", K::Xpc, XK::InvalidCString},
      {"string not UTF-8", "00900000 03000000 ff610000", K::Xpc, XK::InvalidCString},
      {"string of length 0", "00900000 00000000", K::Xpc, XK::InvalidCString},
      {"key without NUL", "00f00000 00000000 01000000 6162", K::Xpc, XK::InvalidCString},
      {"key not UTF-8", "00f00000 00000000 01000000 c0000000 00100000", K::Xpc, XK::InvalidCString},
      {"string longer than input", "00900000 ffffffff 61", K::Socket, {}},
      {"data longer than input", "00800000 10000000 0102", K::Socket, {}},
      {"truncated int", "00300000 0102", K::Socket, {}},
      {"truncated uuid", "00a00000 00010203", K::Socket, {}},
      {"huge array count, no elements", "00e00000 00000000 ffffffff", K::Socket, {}},
      {"huge dictionary count", "00f00000 00000000 ffffffff 61000000 00100000", K::Xpc, XK::InvalidCString},
      {"missing type code", "", K::Socket, {}},
      {"date past 2262", "00700000 ffffffffffffffff", K::Xpc, XK::MalformedXpc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = error_of([&] { decode_one(hex(c.bytes)); });
    EXPECT_EQ(e.kind(), c.kind) << e.debug();
    if (c.xpc) {
      ASSERT_NE(e.wrapped<XpcError>(), nullptr);
      EXPECT_EQ(e.wrapped<XpcError>()->kind(), *c.xpc);
    }
  }
  EXPECT_EQ(error_of([] { decode_one(hex("00600000")); }).display(), "unknown XPC type: 24576");
  EXPECT_EQ(error_of([] { decode_one(hex("00900000 00000000")); }).display(), "invalid C string");
  EXPECT_EQ(error_of([] { decode_one(hex("00300000")); }).display(), "device socket io failed");
}

TEST(XpcObjectDecoding, BoundsNesting) {
  auto nested = [](std::size_t depth) {
    Bytes bytes;
    for (std::size_t i = 0; i < depth; ++i) {
      const Bytes level = hex("00e00000 00000000 01000000");
      append(bytes, level);
    }
    append(bytes, hex("00100000"));
    return bytes;
  };
  EXPECT_NO_THROW(decode_one(nested(kMaxNestingDepth)));
  const auto e = error_of([&] { decode_one(nested(kMaxNestingDepth + 1)); });
  ASSERT_NE(e.wrapped<XpcError>(), nullptr) << e.debug();
  EXPECT_EQ(e.wrapped<XpcError>()->kind(), XpcError::Kind::MalformedXpc);
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(error_of([&] { decode_one(nested(100000)); }).kind(), PelorusError::Kind::Xpc);
}

TEST(XpcObjectDecoding, LargeDictionaryKeepsOrderAndLookups) {
  XPCDictionary dict;
  for (int i = 0; i < 20000; ++i) dict.insert("key" + std::to_string(i), XPCObject(std::int64_t{i}));
  dict.insert("key5", XPCObject("replaced"));
  const auto decoded = XPCObject::decode(XPCObject(dict).encode());
  const auto& d = *decoded.get<XPCDictionary>();
  ASSERT_EQ(d.size(), 20000u);
  EXPECT_EQ(d.entries()[5].second, XPCObject("replaced"));
  EXPECT_EQ(d.entries()[19999].first, "key19999");
  ASSERT_NE(d.find("key12345"), nullptr);
  EXPECT_EQ(*d.find("key12345"), XPCObject(std::int64_t{12345}));
  EXPECT_EQ(d.find("key20000"), nullptr);
}

TEST(XpcDictionary, RemoveKeepsOrderAndCopiesAreDeep) {
  XPCDictionary dict{{"a", XPCObject(true)}, {"b", XPCObject("x")}, {"c", XPCObject(XPCArray{XPCObject("y")})}};
  XPCDictionary copy = dict;
  EXPECT_EQ(dict.remove("b"), XPCObject("x"));
  EXPECT_EQ(dict.remove("b"), std::nullopt);
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict.entries()[1].first, "c");
  dict.find("c")->get<XPCArray>()->push_back(XPCObject("z"));
  EXPECT_EQ(copy.find("c")->get<XPCArray>()->size(), 1u);
  EXPECT_EQ(copy.size(), 3u);
}

TEST(XpcMessage, EncodesHeaderAndBody) {
  const auto with_body = XPCMessage::make(XPCFlag::AlwaysSet(), XPCObject(XPCDictionary{}), std::nullopt).encode(1);
  EXPECT_EQ(to_hex(with_body), to_hex(hex("920bb029 01000000 1400000000000000 0100000000000000 "
                                          "42371342 05000000 00f00000 04000000 00000000")));
  // The id given to encode wins over the envelope's own.
  const auto empty = XPCMessage::make(XPCFlag::InitHandshake() | XPCFlag::AlwaysSet(), std::nullopt, 9).encode(1);
  EXPECT_EQ(to_hex(empty), to_hex(hex("920bb029 01004000 0000000000000000 0100000000000000")));
  const auto decoded = XPCMessage::decode(empty);
  EXPECT_EQ(decoded.flags, 0x00400001u);
  EXPECT_EQ(decoded.message_id, 1u);
  EXPECT_FALSE(decoded.message.has_value());
  EXPECT_EQ(XPCMessage::make(std::nullopt, std::nullopt, std::nullopt).flags, 1u);
}

TEST(XpcMessage, RoundTripsEveryKind) {
  XPCDictionary inner{{"when", XPCObject(XPCDate(std::chrono::nanoseconds(1'700'000'000'123'456'789)))},
                      {"blob", XPCObject(XPCData{{0, 1, 2}})}};
  XPCDictionary dict{{"s", XPCObject("héllo")},
                     {"i", XPCObject(std::int64_t{-5})},
                     {"u", XPCObject(std::uint64_t{5})},
                     {"d", XPCObject(-0.25)},
                     {"b", XPCObject(false)},
                     {"n", XPCObject(XPCNull{})},
                     {"a", XPCObject(XPCArray{XPCObject(inner), XPCObject("")})},
                     {"f", XPCObject(XPCFileTransfer(3, XPCObject(inner)))}};
  auto message = XPCMessage::make(XPCFlag::Custom(0x00010101), XPCObject(dict), std::nullopt);
  Bytes bytes = message.encode(42);
  bytes.push_back(0xAA);  // trailing bytes are ignored
  const auto decoded = XPCMessage::decode(bytes);
  EXPECT_EQ(decoded.flags, 0x00010101u);
  EXPECT_EQ(decoded.message_id, 42u);
  EXPECT_EQ(decoded.message, XPCObject(dict));
  EXPECT_EQ(xpc_body_len(bytes), bytes.size() - 25);
}

TEST(XpcMessage, DecodeFaults) {
  const Bytes good = XPCMessage::make(std::nullopt, XPCObject("abc"), std::nullopt).encode(1);

  const auto short_header = error_of([&] { XPCMessage::decode(ByteView(good).first(23)); });
  EXPECT_EQ(short_header.kind(), PelorusError::Kind::NotEnoughBytes);
  EXPECT_EQ(short_header.received(), 23u);
  EXPECT_EQ(short_header.expected(), 24u);

  const auto short_body = error_of([&] { XPCMessage::decode(ByteView(good).first(good.size() - 1)); });
  EXPECT_EQ(short_body.display(), "proclaimed packet size does not match actual size");
  EXPECT_EQ(short_body.cd_tunnel_error(), CdTunnelError::SizeMismatch);

  Bytes huge = good;
  for (int i = 8; i < 16; ++i) huge[i] = 0xFF;  // no overflow in the length check
  EXPECT_EQ(error_of([&] { XPCMessage::decode(huge); }).cd_tunnel_error(), CdTunnelError::SizeMismatch);

  LogCapture logs;
  Bytes bad_magic = good;
  bad_magic[0] = 0;
  EXPECT_EQ(error_of([&] { XPCMessage::decode(bad_magic); }).display(), "malformed XPC message");

  Bytes bad_body_magic = good;
  bad_body_magic[24] = 0;
  EXPECT_EQ(error_of([&] { XPCMessage::decode(bad_body_magic); }).display(), "invalid XPC magic");

  Bytes bad_version = good;
  bad_version[28] = 6;
  EXPECT_EQ(error_of([&] { XPCMessage::decode(bad_version); }).display(), "unexpected XPC version");
  EXPECT_TRUE(logs.records().empty()) << "the codec logs nothing";

  // A complete message whose body is too short for the wrapper.
  Bytes tiny = hex("920bb029 01000000 0300000000000000 0100000000000000 423713");
  const auto e = error_of([&] { XPCMessage::decode(tiny); });
  EXPECT_EQ(e.kind(), PelorusError::Kind::NotEnoughBytes);
  EXPECT_EQ(e.received(), 3u);
  EXPECT_EQ(e.expected(), 8u);
}

TEST(XpcFlag, CombinesAndRenders) {
  const auto combined = XPCFlag::WantingReply() | XPCFlag::AlwaysSet() | XPCFlag::DataFlag();
  EXPECT_EQ(combined.value(), 0x00010101u);
  EXPECT_EQ(combined.member(), XPCFlag::Member::Custom);
  auto flag = XPCFlag::AlwaysSet();
  flag |= XPCFlag::Reply();
  EXPECT_EQ(flag, XPCFlag::Custom(0x00020001));
  EXPECT_EQ(XPCFlag::FlagBit20().value(), 0x00100000u);
  EXPECT_EQ(XPCFlag::FlagBit21().value(), 0x00200000u);

  EXPECT_EQ(xpc_flags_debug(0x201), "AlwaysSet | Custom(0x00000200)");
  EXPECT_EQ(xpc_flags_debug(0x00430101), "AlwaysSet | DataFlag | WantingReply | Reply | InitHandshake");
  EXPECT_EQ(xpc_flags_debug(0x80100301), "AlwaysSet | DataFlag | Custom(0x80100200)");
  EXPECT_EQ(xpc_flags_debug(0x00410101), "AlwaysSet | DataFlag | WantingReply | InitHandshake");
  EXPECT_EQ(xpc_flags_debug(0), "");
}

TEST(XpcType, AcceptsExactlyTheTwelveCodes) {
  int accepted = 0;
  for (std::uint32_t code = 0; code <= 0x20000; code += 0x1000) {
    try {
      EXPECT_EQ(std::uint32_t(xpc_type_try_from(code)), code);
      ++accepted;
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.wrapped<XpcError>()->code(), code);
    }
  }
  EXPECT_EQ(accepted, 12);
  EXPECT_THROW(xpc_type_try_from(0x1001), PelorusError);
}

TEST(XpcPlistConversion, BothWays) {
  const Uuid uuid(Uuid::Octets{0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF});
  const XPCObject object = XPCDictionary{
      {"null", XPCObject(XPCNull{})},
      {"uuid", XPCObject(uuid)},
      {"i", XPCObject(std::int64_t{-3})},
      {"u", XPCObject(std::uint64_t{1} << 63)},
      {"date", XPCObject(XPCDate(std::chrono::seconds(978307200 + 10)))},
      {"ft", XPCObject(XPCFileTransfer(~std::uint64_t{0}, XPCObject(XPCData{{1}})))},
  };
  const plist::Value value = object.to_plist();
  const plist::Dictionary& d = *value.as_dictionary();
  EXPECT_EQ(*d.get_string("null"), "");
  EXPECT_EQ(*d.get_string("uuid"), "ab010203-0405-0607-0809-0a0b0c0d0eff");
  EXPECT_EQ(d.get_signed("i"), -3);
  EXPECT_EQ(d.get_unsigned("u"), std::uint64_t{1} << 63);
  EXPECT_EQ(d.get("date")->as_date()->seconds_since_2001, 10.0);
  EXPECT_EQ(d.get_dictionary("ft")->get_signed("msg_id"), -1);  // taken as signed
  EXPECT_EQ(*d.get_dictionary("ft")->get_data("data"), Bytes{1});

  const plist::Value input(plist::Dictionary{{"n", plist::Value(std::uint64_t{5})},
                                             {"a", plist::Value(plist::Array{plist::Value(true), plist::Value(1.5)})},
                                             {"s", plist::Value("x")},
                                             {"b", plist::Value(Bytes{2})}});
  EXPECT_EQ(XPCObject::from_plist(input),
            XPCObject(XPCDictionary{{"n", XPCObject(std::int64_t{5})},
                                    {"a", XPCObject(XPCArray{XPCObject(true), XPCObject(1.5)})},
                                    {"s", XPCObject("x")},
                                    {"b", XPCObject(XPCData{{2}})}}));
  for (const plist::Value& refused :
       {plist::Value(std::uint64_t{1} << 63), plist::Value(plist::Date{}), plist::Value(plist::Uid{3})}) {
    EXPECT_EQ(error_of([&] { XPCObject::from_plist(refused); }).kind(), PelorusError::Kind::InvalidArgument);
  }
  EXPECT_FALSE(XPCObject("x").to_dictionary().has_value());
}

TEST(XpcDebug, RendersMessages) {
  auto m = XPCMessage::make(XPCFlag::Custom(0x201), XPCObject(XPCDictionary{{"k", XPCObject(std::uint64_t{1})}}), 7);
  EXPECT_EQ(m.debug(),
            "XPCMessage { flags: [AlwaysSet | Custom(0x00000200)], message_id: Some(7), message: "
            "Some(Dictionary({\"k\": UInt64(1)})) }");
  EXPECT_EQ(XPCObject(XPCFileTransfer(2, XPCObject(XPCNull{}))).debug(), "FileTransfer { msg_id: 2, data: Null }");
  EXPECT_EQ(XPCMessage::make(std::nullopt, std::nullopt, std::nullopt).debug(),
            "XPCMessage { flags: [AlwaysSet], message_id: None, message: None }");
}

}  // namespace
}  // namespace pelorus::xpc
