/*
 * Checks the offer builders and the zlib compressor by reading their output with Python's plistlib
 * and zlib. One helper turns an offer into JSON, and the tests compare its fields with the inputs.
 * The remaining tests cover the identifier taken from a UUID and the errors for bad text and a bad
 * compression level.
 */
#include "services/display_stream/offer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/pelorus_error.hpp"
#include "services/core_device/core_device_error.hpp"
#include "services/display_stream/zlib_compressor.hpp"
#include "tests/support/pelorus/fixed_random.hpp"
#include "tests/support/pelorus/python.hpp"

namespace pelorus::services::display_stream {
namespace {

using testing::run_python;

const CallInfoBlob kMac{0, 1, "Mac17,7", "2205.3.1", "25F71", std::nullopt, std::nullopt};

// Python's plistlib and zlib read the offer: its keys in order, the values, the inflated blob, and
// whether zlib itself compresses that blob at level 6 to the very same bytes.
nlohmann::json read_offer_with_python(ByteView offer) {
  // JSON cannot hold raw bytes, so the endpoint and the inflated blob come back as hex.
  const Bytes out = run_python(R"(
import json, plistlib, sys, zlib
data = open(sys.argv[1], 'rb').read()
offer = plistlib.loads(data, fmt=plistlib.FMT_BINARY)
blob = offer['avcMediaStreamNegotiatorMediaBlob']
inflated = zlib.decompress(blob)
print(json.dumps({
  'keys': list(offer.keys()),
  'call': offer['avcMediaStreamOptionCallID'],
  'mode': offer['avcMediaStreamNegotiatorMode'],
  'endpoint': offer['avcMediaStreamOptionRemoteEndpointInfo'].hex(),
  'blob': inflated.hex(),
  'same_as_zlib_level_6': zlib.compress(inflated, 6) == blob,
}))
)",
                               offer);
  return nlohmann::json::parse(as_text(out));
}

TEST(Offer, PlistlibAndZlibReadItBack) {
  const Bytes blob = build_screen_media_blob(0xCAFE, 0x0102030405060708);
  const Bytes offer = build_offer_plist("call-1", kMac, blob, kVideoOfferMode);
  const nlohmann::json read = read_offer_with_python(offer);
  // A JSON array compares in order, so this also fixes the order of the keys.
  EXPECT_EQ(read["keys"], (nlohmann::json{"avcMediaStreamOptionCallID", "avcMediaStreamNegotiatorMediaBlob",
                                          "avcMediaStreamNegotiatorMode", "avcMediaStreamOptionRemoteEndpointInfo"}));
  EXPECT_EQ(read["call"], "call-1");
  EXPECT_EQ(read["mode"], 5);
  EXPECT_EQ(read["endpoint"], to_hex(kMac.encode()));
  EXPECT_EQ(read["blob"], to_hex(blob));
  EXPECT_EQ(read["same_as_zlib_level_6"], true);
}

TEST(Offer, AudioOfferTakesTheLowBitsOfAFreshUuid) {
  testing::FixedRandom random(from_hex("000102030405060708090a0b11223344"));
  const Bytes offer = build_screen_audio_offer("audio-call", kMac, random);
  // The UUID must use up all 16 supplied bytes. Its last four, 11223344, become the identifier.
  EXPECT_EQ(random.remaining(), 0u);
  const nlohmann::json read = read_offer_with_python(offer);
  EXPECT_EQ(read["mode"], 6);
  const std::string blob = read["blob"];
  // In the second row 08 is the key of field 1 and c4e6888901 is 0x11223344 as a varint: 7 bits a
  // byte, lowest group first, with the high bit set on all but the last byte.
  EXPECT_EQ(blob.substr(0, 48),
            "080110011a12"
            "08c4e688890110001800"
            "20ffbc0128003000");
  EXPECT_EQ(read["same_as_zlib_level_6"], true);
}

TEST(Offer, VideoOfferCarriesTheGivenIdentifierAndTheCurrentTime) {
  // The builder reads the clock itself, so the test can only bracket the timestamp between two
  // readings.
  const std::uint64_t before = ntp_now();
  // The largest 32-bit value needs five varint bytes, ff ff ff ff 0f, the longest form an
  // identifier can take.
  const Bytes offer = build_screen_video_offer("video-call", kMac, 4294967295);
  const std::uint64_t after = ntp_now();
  const nlohmann::json read = read_offer_with_python(offer);
  EXPECT_EQ(read["mode"], 5);
  const Bytes blob = from_hex(read["blob"].get<std::string>());
  // Stops the test before the fixed offsets below could index past a shorter blob.
  ASSERT_GT(blob.size(), 7u + 184 + 126 + 9);
  EXPECT_EQ(Bytes(blob.begin() + 7, blob.begin() + 13), from_hex("08ffffffff0f"));
  // The blob's head (7 bytes), the video stream message (180 with a one-byte identifier, 184 with this
  // five-byte one) and the tail's fixed part (126), then the timestamp's key.
  constexpr std::size_t kTimestampKey = 7 + 184 + 126;
  // 0x68 is 13 << 3 | 0, so field 13 as a varint.
  ASSERT_EQ(blob[kTimestampKey], 0x68);
  std::uint64_t ntp = 0;
  // Decoded by hand, without the project's Decoder. Shifts run from 0 to 63, which covers the ten
  // bytes a 64-bit value may need.
  for (std::size_t i = kTimestampKey + 1, shift = 0; i < blob.size() && shift < 64; ++i, shift += 7) {
    ntp |= std::uint64_t{blob[i] & 0x7Fu} << shift;
    if (!(blob[i] & 0x80)) break;
  }
  EXPECT_GE(ntp, before);
  EXPECT_LE(ntp, after);
}

TEST(Offer, StreamIdentifierIsTheLowEndOfTheUuid) {
  const Uuid uuid(
      Uuid::Octets{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x4F, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04});
  // The octets before the last four are nearly all FF, so reading from a wrong offset would show
  // in the result.
  EXPECT_EQ(stream_identifier_of(uuid), 0x01020304u);
}

TEST(Offer, TextThatIsNotUtf8IsANegotiationError) {
  try {
    // An empty blob still compresses, so the error has to come from serialising the text.
    build_offer_plist("\xff\xfe", kMac, {}, kAudioOfferMode);
    FAIL() << "no error";
  } catch (const PelorusError& e) {
    ASSERT_EQ(e.kind(), PelorusError::Kind::CoreDevice);
    const auto* error = e.wrapped<services::core_device::CoreDeviceError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), services::core_device::CoreDeviceError::Kind::Negotiation);
    EXPECT_EQ(e.display(), "media negotiation blob error: offer plist encode: string is not valid UTF-8");
  }
}

TEST(ZlibCompressor, InflatesWithPythonAtEveryLevel) {
  Bytes data;
  // The product stays below 2^31 for each i, and both sides of the XOR fit in a byte. The shifted
  // term changes every 512 bytes, so the data does not simply repeat.
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<std::uint8_t>((i * 7919) % 251 ^ (i >> 9)));
  for (int level : {0, 1, 6, 9}) {
    const Bytes compressed = zlib_compress(data, level);
    const Bytes inflated = run_python(
        "import sys, zlib\nsys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], 'rb').read()))", compressed);
    EXPECT_EQ(inflated, data) << level;
  }
  const Bytes empty = zlib_compress({}, 6);
  // Empty output would look the same as a script that wrote nothing, so Python prints a marker
  // instead.
  EXPECT_EQ(
      run_python(
          "import sys, zlib\nsys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], 'rb').read()) or b'empty')",
          empty),
      to_bytes("empty"));
}

TEST(ZlibCompressor, RefusedLevelIsACompressError) {
  try {
    // zlib's levels end at 9, so it refuses 42 before any data is compressed.
    zlib_compress(as_bytes("x"), 42);
    FAIL() << "no error";
  } catch (const ZlibError& e) {
    EXPECT_EQ(e.stage(), ZlibError::Stage::Compress);
    EXPECT_STREQ(e.what(), "stream error");
  }
}

}  // namespace
}  // namespace pelorus::services::display_stream
