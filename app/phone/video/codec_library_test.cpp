// A program of its own, which does not link the decoders: they are loaded by the first access
// unit that carries parameter sets, and not before.

#include "valtric_video/codec_library.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/bytes.hpp"
#include "phone/video/live_decoder.hpp"

namespace valtric::phone::video {
namespace {

std::string mappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str();
}

std::string failureOf(LiveDecoder& decoder, const base::Bytes& unit) {
  try {
    decoder.decodePixels(unit);
  } catch (const FrameError& e) {
    return e.what();
  }
  return "";
}

TEST(CodecLibrary, LoadedByTheFirstParameterSetsOnly) {
  for (const char* library : {"libavcodec", "libswscale"})
    ASSERT_EQ(mappedFiles().find(library), std::string::npos) << library << " before any picture";
  LiveDecoder decoder;
  const base::Bytes slice{0, 0, 0, 1, 0x02, 0x01, 0xD0, 0x80};
  EXPECT_EQ(failureOf(decoder, slice), "waiting for keyframe");
  EXPECT_EQ(mappedFiles().find("libavcodec"), std::string::npos) << "loaded for a frame without parameter sets";

  // Parameter sets of noise: a session is asked for, so the libraries load, and it fails.
  base::Bytes withSets;
  for (std::uint8_t type : {0x40, 0x42, 0x44}) withSets.insert(withSets.end(), {0, 0, 0, 1, type, 0x01, 0x0C, 0x0C});
  withSets.insert(withSets.end(), slice.begin(), slice.end());
  EXPECT_NE(failureOf(decoder, withSets), "");
  ASSERT_NE(valtric_video::codecLibrary(), nullptr);
  for (const char* library : {"libavcodec", "libswscale"})
    EXPECT_NE(mappedFiles().find(library), std::string::npos) << library << " after the parameter sets";
}

}  // namespace
}  // namespace valtric::phone::video
