#include "services/display_stream/media_blob.hpp"

#include <gtest/gtest.h>

#include "tests/support/pelorus/hex.hpp"

#include <string>

#include "services/display_stream/protobuf_encoder.hpp"

namespace pelorus::services::display_stream {
namespace {

using namespace std::chrono;

using pelorus::testing::hex;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append(out, p);
  return out;
}

Bytes ascii(std::string_view text) { return to_bytes(text); }

TEST(ProtobufEncoder, VarintsAreUnsignedBase128) {
  struct Case {
    std::uint64_t value;
    const char* bytes;
  } cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7f"},
      {128, "80 01"},
      {24191, "ff bc 01"},
      {287454020, "c4 e6 88 89 01"},
      {4294967295, "ff ff ff ff 0f"},
      {UINT64_MAX, "ff ff ff ff ff ff ff ff ff 01"},
  };
  for (const Case& c : cases) {
    Encoder e;
    e.write_varint(c.value);
    EXPECT_EQ(e.bytes(), hex(c.bytes)) << c.value;
  }
}

TEST(ProtobufEncoder, FieldKeysAndNestedMessages) {
  Encoder e;
  e.uint_field(16, 0);
  e.uint_field(18, 1);
  e.bytes_field(3, as_bytes("ab"));
  e.message_field(5, [](Encoder& m) { m.uint_field(1, 300); });
  e.message_field(6, [](Encoder&) {});
  EXPECT_EQ(e.bytes(), hex("80 01 00  90 01 01  1a 02 61 62  2a 03 08 ac 02  32 00"));
}

// Field 6, field 8 and the ten field-9 entries of the tail, before the timestamp.
const Bytes kTailHead = cat({
    hex("32 0d"),
    ascii("Viceroy 1.7.0"),
    hex("40 00"),
    hex("4a 0b 08 00 10 80 da c4 09 18 80 80 06"),
    hex("4a 09 08 ea 1f 10 00 18 80 80 01"),
    hex("4a 0b 08 00 10 80 8e ce 1c 18 80 80 10"),
    hex("4a 0a 08 00 10 80 b4 89 13 18 80 60"),
    hex("4a 05 08 10 10 84 20"),
    hex("4a 0b 08 00 10 80 9b ee 02 18 80 80 08"),
    hex("4a 05 08 04 10 e4 32"),
    hex("4a 0b 08 00 10 80 c2 d7 2f 18 80 80 40"),
    hex("4a 05 08 01 10 ab 02"),
    hex("4a 0b 08 00 10 c0 d1 e1 23 18 80 80 20"),
});

TEST(MediaBlob, TailWithZeroTimestampIs136Bytes) {
  Encoder e;
  write_blob_tail(e, 0);
  EXPECT_EQ(e.bytes().size(), 136u);
  EXPECT_EQ(e.bytes(), cat({kTailHead, hex("68 00 70 02 80 01 00 90 01 01")}));
}

TEST(MediaBlob, TailGrowsByTheTimestampVarint) {
  const std::uint64_t ntp = std::uint64_t{0xE8D4A510} << 32 | 0x80000000;  // a 2023 time, half a second
  Encoder e;
  write_blob_tail(e, ntp);
  Encoder varint;
  varint.write_varint(ntp);
  EXPECT_EQ(e.bytes().size(), 135 + varint.bytes().size());
  EXPECT_EQ(e.bytes(), cat({kTailHead, hex("68"), varint.bytes(), hex("70 02 80 01 00 90 01 01")}));
}

TEST(MediaBlob, AudioBlob) {
  const Bytes blob = build_audio_media_blob(287454020, 0);
  const Bytes stream_message = hex("08 c4 e6 88 89 01 10 00 18 00 20 ff bc 01 28 00 30 00");
  ASSERT_EQ(stream_message.size(), 18u);
  EXPECT_EQ(blob, cat({hex("08 01 10 01 1a 12"), stream_message, kTailHead, hex("68 00 70 02 80 01 00 90 01 01")}));
}

TEST(MediaBlob, AudioBlobWithAllIdentifierBitsSet) {
  const Bytes blob = build_audio_media_blob(4294967295, 0);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 12), hex("08 01 10 01 1a 12 08 ff ff ff ff 0f"));
}

Bytes format_entry(int value) { return hex("12 0a 08 01 10 0" + std::to_string(value) + " 18 c3 87 03 20 00"); }

TEST(MediaBlob, ScreenBlob) {
  const Bytes a = cat({hex("08 7b"), format_entry(1), format_entry(2), format_entry(1), format_entry(2), hex("1a 09"),
                       ascii("FLS;SW:1;"), hex("20 01")});
  const Bytes b =
      cat({hex("08 64"), format_entry(1), format_entry(2), hex("1a 49"),
           ascii("FLS;MS:-1;LF:-1;LTR;CABAC;POS:0;EOD:1;HTS:2;RR:3;AR:16/9,5/8;XR:16/9,5/8;"), hex("20 0e")});
  EXPECT_EQ(a.size(), 63u);
  EXPECT_EQ(b.size(), 103u);
  const Bytes video = cat({hex("08 07 10 00 1a 3f"), a, hex("1a 67"), b, hex("38 01 40 3f 60 01")});
  EXPECT_EQ(video.size(), 180u);
  EXPECT_EQ(build_screen_media_blob(7, 0),
            cat({hex("08 01 10 01 2a b4 01"), video, kTailHead, hex("68 00 70 02 80 01 00 90 01 01")}));
}

TEST(CallInfoBlob, OptionalTextsOnlyWhenPresent) {
  CallInfoBlob info{0, 1, "Mac17,7", "2205.3.1", "25F71", std::nullopt, std::nullopt};
  EXPECT_EQ(info.encode(), cat({hex("08 00 10 01 1a 07"), ascii("Mac17,7"), hex("22 08"), ascii("2205.3.1"),
                                hex("2a 05"), ascii("25F71")}));
  const std::size_t required = info.encode().size();
  info.seventh = "z";
  const Bytes seventh = info.encode();
  EXPECT_EQ(Bytes(seventh.begin() + std::ptrdiff_t(required), seventh.end()), hex("3a 01 7a"));
  info.sixth = "";
  const Bytes both = info.encode();
  EXPECT_EQ(Bytes(both.begin() + std::ptrdiff_t(required), both.end()), hex("32 00 3a 01 7a"));
}

TEST(NtpTimestamp, SecondsSince1900AndBinaryFraction) {
  constexpr std::uint64_t k1970 = std::uint64_t{2208988800} << 32;
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point time;
    std::uint64_t ntp;
  } cases[] = {
      {epoch, k1970},
      {epoch + milliseconds(1500), k1970 + (std::uint64_t{1} << 32) + 0x80000000},
      {epoch + nanoseconds(1), k1970 + 4},
      {epoch + nanoseconds(999'999'999), k1970 + 0xFFFFFFFB},
      {epoch - seconds(1), k1970},
      // 2036-02-07T06:28:16Z: the seconds field wraps to zero.
      {epoch + seconds(2085978496) + milliseconds(250), 0x40000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ntp_timestamp(c.time), c.ntp) << c.time.time_since_epoch().count();
  }
}

}  // namespace
}  // namespace pelorus::services::display_stream
