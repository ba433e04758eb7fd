/*
 * Checks the media negotiation blob's encoding, lenient decoding, compression and plist
 * extraction, and the sender report parser. Expected bytes come from sources independent of the
 * code under test: protoc for the wire format, Python's zlib and plistlib for the containers, and
 * hex written by hand. Most blob tests start from one offer with a pinned timestamp, so its
 * encoding is the same on each run. The error tests turn an exception into its display text and
 * compare that, which fixes the wording as well as the failure itself.
 */
#include "services/display_stream/negotiation_blob.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"
#include "services/display_stream/protobuf_decoder.hpp"
#include "services/display_stream/sender_report.hpp"
#include "services/display_stream/zlib_decompressor.hpp"
#include "tests/support/pelorus/hex.hpp"
#include "tests/support/pelorus/python.hpp"

namespace pelorus::services::display_stream {
namespace {

namespace fs = std::filesystem;
using testing::hex;

// Takes the left side by value and appends to that copy, so packet constants can be joined in
// several cases and stay unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  append(a, b);
  return a;
}

// The blob's messages as a protobuf schema, so that protoc (protobuf-compiler) encodes and reads
// them as an outside implementation of the wire format.
constexpr const char* kSchema = R"(syntax = "proto2";
message GeneralInfo { optional uint64 f1 = 1; optional bytes f2 = 2; optional uint32 f3 = 3; optional uint32 f4 = 4;
  optional uint32 f5 = 5; optional uint32 f6 = 6; }
message BandwidthSettings { optional uint32 f1 = 1; optional uint32 f2 = 2; optional uint32 f3 = 3;
  optional uint32 f4 = 4; optional uint32 f5 = 5; }
message CodecFeatures { optional uint32 f1 = 1; optional bytes f2 = 2; }
message StreamGroupPayload { optional uint32 f1 = 1; optional uint32 f2 = 2; optional uint32 f3 = 3;
  optional uint32 f4 = 4; optional uint32 f5 = 5; optional uint32 f6 = 6; optional uint32 f7 = 7;
  optional uint32 f8 = 8; optional bytes f9 = 9; optional uint32 f10 = 10; }
message StreamGroupStream { optional uint32 f1 = 1; optional uint32 f2 = 2; optional uint32 f3 = 3;
  optional uint32 f4 = 4; optional uint32 f5 = 5; optional uint32 f6 = 6; optional uint32 f7 = 7;
  optional uint32 f8 = 8; optional uint32 f9 = 9; optional bytes f10 = 10; optional bytes f11 = 11;
  optional uint32 f12 = 12; optional uint32 f13 = 13; optional uint32 f14 = 14; optional uint32 f15 = 15; }
message SettingsU1 { optional uint32 f1 = 1; repeated CodecFeatures f2 = 2; }
message StreamGroup { optional uint32 f1 = 1; repeated StreamGroupPayload f2 = 2; repeated StreamGroupStream f3 = 3;
  optional SettingsU1 f4 = 4; }
message Blob { optional GeneralInfo f1 = 1; optional BandwidthSettings f2 = 2; optional CodecFeatures f3 = 3;
  repeated StreamGroup f7 = 7; }
)";

// Runs protoc in a fresh folder holding the schema, with `input` on its standard input.
Bytes protoc(const std::string& arguments, ByteView input) {
  // The process id keeps test processes that run side by side apart, and the random number does
  // the same for calls within one process.
  const fs::path dir =
      fs::temp_directory_path() / ("protoc-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  fs::create_directories(dir);
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before
  // protoc opens the file. The same holds for the input below.
  std::ofstream(dir / "blob.proto") << kSchema;
  std::ofstream(dir / "in", std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  // The command changes into the folder first, so the schema name in `arguments` and the three
  // redirected files can all be relative.
  const std::string command = "cd " + dir.string() + " && /usr/bin/protoc " + arguments + " < in > out 2> err";
  const int rc = std::system(command.c_str());
  // Output and error text are read into memory before the folder is removed, and the exit code is
  // checked after that, so a failing run leaves no folder behind either.
  std::ifstream out(dir / "out", std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  std::ifstream err(dir / "err");
  const std::string errors((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  // An ASSERT macro cannot be used in a function that returns a value. After a failure here the
  // caller goes on with whatever protoc wrote, and its own comparison usually fails too.
  EXPECT_EQ(rc, 0) << errors;
  return bytes;
}

// The timestamp is overwritten because two offers made at different moments could not be compared
// otherwise. In decimal, as the text below has them, the identifier 0x12345678 is 305419896 and
// the time is 16222886593712344559.
MediaNegotiationBlob fixed_offer() {
  MediaNegotiationBlob offer = MediaNegotiationBlob::video_offer(0x12345678);
  offer.general->ntp_time = 0xE1234567'89ABCDEF;
  return offer;
}

// The video offer of the protocol, written out field by field in protobuf's text format.
constexpr const char* kOfferText = R"(f1 { f1: 16222886593712344559 f3: 0 f4: 0 f5: 0 f6: 0 }
f3 { f1: 0 f2: "FLS;VRAE:0;SW:1;" }
f7 {
  f1: 3
  f2 { f1: 1 f2: 100 f3: 0 f4: 0 f5: 0 f6: 0 f7: 0 f8: 0 f10: 0 }
  f3 { f1: 0 f2: 0 f3: 0 f4: 305419896 f5: 0 f6: 6000000 f7: 0 f8: 0 f9: 0 f12: 0 f13: 0 f14: 0 f15: 0 }
  f4 { f1: 305419896 f2 { f1: 100 f2: "FLS;VRAE:0;SW:1;" } }
}
)";

// Fields with value 0 are spelled out in the text because proto2 tracks presence: `f3: 0` is
// written to the wire, while a field left out is not. The byte comparison therefore also pins down
// which zero fields the encoder writes, and their order.
TEST(NegotiationBlob, TheVideoOfferIsWhatProtocEncodes) {
  const Bytes ours = fixed_offer().encode();
  EXPECT_EQ(ours, protoc("--encode=Blob blob.proto", as_bytes(kOfferText)));
  // Raw decoding uses no schema and prints bare field numbers, so these checks do not depend on
  // kSchema being right.
  const Bytes raw = protoc("--decode_raw", ours);
  const std::string text(raw.begin(), raw.end());
  EXPECT_NE(text.find("1 {\n  1: 16222886593712344559\n"), std::string::npos) << text;
  EXPECT_NE(text.find("6: 6000000"), std::string::npos) << text;
  EXPECT_NE(text.find("2: \"FLS;VRAE:0;SW:1;\""), std::string::npos) << text;
  EXPECT_EQ(MediaNegotiationBlob::decode(ours), fixed_offer());
}

TEST(NegotiationBlob, EncodingRules) {
  MediaNegotiationBlob only_general;
  only_general.general = GeneralInfo{};
  // 0A is field 1 with wire type 2 (1 << 3 | 2) and the next 0A is the length 10: five pairs of
  // key and zero, for fields 1, 3, 4, 5 and 6. A key of 12 would be field 2.
  EXPECT_EQ(only_general.encode(), hex("0A0A 0800 1800 2000 2800 3000")) << "no field 2 when the text is empty";
  MediaNegotiationBlob empty_bandwidth;
  empty_bandwidth.bandwidth = BandwidthSettings{};
  EXPECT_EQ(empty_bandwidth.encode(), hex("120A 0800 1000 1800 2000 2800")) << "a present message is written";
  EXPECT_TRUE(MediaNegotiationBlob{}.encode().empty());
}

// Each case gives the number of groups that survive and the time of field 1, where nullopt means
// that no GeneralInfo was decoded. The valid field placed after or before the odd one shows
// whether decoding went on or stopped.
TEST(NegotiationBlob, LenientDecoding) {
  struct Case {
    const char* name;
    const char* bytes;
    std::size_t groups;
    std::optional<std::uint64_t> time;
  };
  // Keys read as number << 3 | wire type: 3A is field 7 and 0A field 1, both length-delimited, 08
  // is field 1 as a varint, and 0B is field 1 with wire type 3. In `3A7F08` the length 127 faces a
  // single remaining byte.
  const Case cases[] = {
      {"field 7 twice is two groups", "3A020803 3A020804", 2, std::nullopt},
      {"field 1 twice keeps the second", "0A020801 0A020802", 0, 2},
      {"a wire type 1 field is skipped", "09 0102030405060708 0A020805", 0, 5},
      {"a wire type 5 field is skipped", "0D 01020304 0A020806", 0, 6},
      {"wire type 3 ends the message", "0A020801 0B 0A020802", 0, 1},
      {"a varint where a message belongs is passed over", "08 05 3A020803", 1, std::nullopt},
      {"a length past the end ends it", "3A020803 3A7F08", 1, std::nullopt},
      {"a key that never ends ends it", "3A020803 FFFFFFFFFFFFFFFFFFFF01", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto blob = MediaNegotiationBlob::decode(hex(c.bytes));
    EXPECT_EQ(blob.stream_groups.size(), c.groups);
    EXPECT_EQ(blob.general ? std::optional<std::uint64_t>(blob.general->ntp_time) : std::nullopt, c.time);
  }
  // A varint keeps its low 32 bits, field 1 of GeneralInfo all 64; invalid UTF-8 becomes U+FFFD.
  const auto wide = MediaNegotiationBlob::decode(hex("0A14 08FFFFFFFFFFFFFFFFFF01 18FFFFFFFF1F 1201FF"));
  // The second varint, FFFFFFFF1F, carries 33 one bits (four groups of 7 and then 5), so a result
  // of 0xFFFFFFFF shows that the top bit was dropped. It belongs to field 3, which is values[0].
  EXPECT_EQ(wide.general->ntp_time, UINT64_MAX);
  EXPECT_EQ(wide.general->values[0], 0xFFFFFFFFu);
  EXPECT_EQ(wide.general->text, "\xEF\xBF\xBD");
}

TEST(NegotiationBlob, BrokenMessagesKeepWhatWasRead) {
  MediaNegotiationBlob two = fixed_offer();
  two.stream_groups.push_back(two.stream_groups.front());
  // A different value makes the groups unequal, so the comparison below can tell that the first
  // one survived.
  two.stream_groups[1].value = 9;
  const Bytes whole = two.encode();
  // Cut inside the second group: its length now runs past the end, which ends the blob there.
  const auto cut = MediaNegotiationBlob::decode(ByteView(whole).first(whole.size() - 40));
  // Each group takes 89 bytes here, a key, a length and 87 bytes of content, so dropping 40 bytes
  // lands well inside the second and leaves the first whole.
  ASSERT_EQ(cut.stream_groups.size(), 1u);
  EXPECT_EQ(cut.stream_groups[0], two.stream_groups[0]);
  // A group whose stream breaks inside keeps the stream's fields before the break, and goes on.
  const auto group = MediaNegotiationBlob::decode(hex("3A0E 0803 1A06 2005 3080 8980 2202 0807"));
  // The stream is `1A06` and six bytes: 2005 sets field 4 to 5, then 30 opens field 6, whose
  // varint 80 89 80 never ends within the stream. The stream's declared length confines the fault,
  // so the group resumes at `2202` and still reads its settings.
  ASSERT_EQ(group.stream_groups.size(), 1u);
  EXPECT_EQ(group.stream_groups[0].value, 3u);
  ASSERT_EQ(group.stream_groups[0].streams.size(), 1u);
  EXPECT_EQ(group.stream_groups[0].streams[0].values[3], 5u);
  EXPECT_EQ(group.stream_groups[0].streams[0].values[5], 0u);
  ASSERT_TRUE(group.stream_groups[0].settings);
  EXPECT_EQ(group.stream_groups[0].settings->value, 7u);
}

TEST(NegotiationBlob, OffersRoundTripThroughZlibAndPython) {
  const MediaNegotiationBlob offer = fixed_offer();
  const Bytes compressed = offer.to_negotiator_offer();
  // The round trip alone would pass if both directions shared a mistake, so Python then inflates
  // our stream and we inflate Python's. Compressed bytes are not compared, since equal content may
  // be compressed in different ways.
  EXPECT_EQ(MediaNegotiationBlob::from_negotiator_offer(compressed), offer);
  const Bytes inflated_by_python = testing::run_python(
      "import sys, zlib\nsys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], 'rb').read()))\n", compressed);
  EXPECT_EQ(inflated_by_python, offer.encode());
  const Bytes compressed_by_python = testing::run_python(
      "import sys, zlib\nsys.stdout.buffer.write(zlib.compress(open(sys.argv[1], 'rb').read(), 9))\n", offer.encode());
  EXPECT_EQ(MediaNegotiationBlob::from_negotiator_offer(compressed_by_python), offer);
}

// Returns the error's display text, or "no failure" when the call succeeds, which then fails the
// caller's comparison. An exception of another type is not caught and fails the test by itself.
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::CoreDevice);
    return e.display();
  }
  return "no failure";
}

TEST(NegotiationBlob, BombsAndBrokenStreamsAreRefused) {
  // One byte more than the limit of 16 * 1024 * 1024 = 16777216. Zeros shrink to under 64 KiB, so
  // the refusal has to come from counting output, not from the size of the input.
  const Bytes bomb =
      testing::run_python("import sys, zlib\nsys.stdout.buffer.write(zlib.compress(bytes(16 * 1024 * 1024 + 1), 9))\n");
  EXPECT_LT(bomb.size(), 64u * 1024);
  EXPECT_EQ(failure([&] { MediaNegotiationBlob::from_negotiator_offer(bomb); }),
            "media negotiation blob error: zlib decompress: inflates beyond 16777216 bytes");
  const Bytes at_limit =
      testing::run_python("import sys, zlib\nsys.stdout.buffer.write(zlib.compress(bytes(16 * 1024 * 1024), 9))\n");
  // The limit is inclusive: exactly that many bytes still inflate.
  EXPECT_EQ(zlib_decompress(at_limit, kMaxInflatedBlob).size(), kMaxInflatedBlob);
  const Bytes good = fixed_offer().to_negotiator_offer();
  // A zlib stream ends in a four-byte checksum. Without it the compressed data is complete, yet
  // the stream must still count as cut short.
  EXPECT_EQ(failure([&] { MediaNegotiationBlob::from_negotiator_offer(ByteView(good).first(good.size() - 4)); }),
            "media negotiation blob error: zlib decompress: stream ends early");
  // A result of 0 from rfind with position 0 means "starts with". The rest of the message depends
  // on the zlib fault and is left open.
  EXPECT_EQ(failure([] {
              MediaNegotiationBlob::from_negotiator_offer(to_bytes("not zlib"));
            }).rfind("media negotiation blob error: zlib decompress: ", 0),
            0u);
}

TEST(NegotiationBlob, AnswersCarryTheBlobUncompressed) {
  const Bytes blob = fixed_offer().encode();
  const Bytes answer = testing::run_python(
      "import plistlib, sys\nblob = open(sys.argv[1], 'rb').read()\n"
      "sys.stdout.buffer.write(plistlib.dumps({'avcMediaStreamNegotiatorMediaBlob': blob, 'other': 1}, "
      "fmt=plistlib.FMT_BINARY))\n",
      blob);
  // The blob goes into the plist as encoded, with no zlib layer as in an offer, and the extra key
  // must not disturb the lookup.
  EXPECT_EQ(parse_answer_media_blob(answer), fixed_offer());
  EXPECT_EQ(failure([] {
              parse_answer_media_blob(to_bytes("<plist"));
            }).rfind("media negotiation blob error: answer plist decode: ", 0),
            0u);
  // The plist itself parses, but the key holds a string instead of data, and that is reported like
  // an absent key.
  const Bytes text_blob = to_bytes(plist::to_xml(plist::Dictionary{{"avcMediaStreamNegotiatorMediaBlob", "text"}}));
  EXPECT_EQ(failure([&] { parse_answer_media_blob(text_blob); }),
            "device response missing required field `avcMediaStreamNegotiatorMediaBlob`");
}

TEST(SenderReport, FirstSenderReportOfACompoundPacket) {
  // The low half of the first word is the packet length in 32-bit words minus one: 7 here means 32
  // bytes. C9 is type 201, a receiver report, and C8 is type 200, a sender report.
  const Bytes receiver_report = hex("81C90007 00000001 AAAAAAAA 00000000 00000000 00000000 00000000 00000000");
  const Bytes sender_report = hex("80C80006 CAFEBABE 11223344 55667788 00000000 00000000 00000000");
  const Bytes short_sender = hex("80C80002 0BADF00D 11223344");
  struct Case {
    const char* name;
    Bytes packet;
    std::optional<std::uint32_t> ssrc;
  };
  const Case cases[] = {
      {"receiver report then sender report", receiver_report + sender_report, 0xCAFEBABE},
      {"a sender report whose length word is 2 is passed over", short_sender + sender_report, 0xCAFEBABE},
      {"a length past the end stops the search", hex("80C8FFFF") + sender_report, std::nullopt},
      {"three bytes", hex("80C800"), std::nullopt},
      {"only a receiver report", receiver_report, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto report = SenderReport::parse_first(c.packet);
    EXPECT_EQ(report ? std::optional<std::uint32_t>(report->ssrc) : std::nullopt, c.ssrc) << c.name;
  }
  // The 64-bit NTP time is 11223344 55667788. Its middle 32 bits are the form that a receiver
  // report echoes as the last sender report time.
  EXPECT_EQ(SenderReport::parse_first(sender_report)->ntp_middle, 0x33445566u);
}

}  // namespace
}  // namespace pelorus::services::display_stream
