// HEVC clips made by x265 through FFmpeg, cut into access units by FFmpeg's own HEVC parser and
// decoded to BGRA by the ffmpeg program: the outside reference for the phone's video decoding.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace valtric::phone::testing {

struct ClipShape {
  int width = 320;
  int height = 240;
  int frames = 10;
  int keyint = 5;
  std::string x265;  // further x265 parameters, "name=value" joined by ':'
};

inline std::string clipName(const ClipShape& clip) {
  std::string name = std::to_string(clip.width) + "x" + std::to_string(clip.height) + "-" +
                     std::to_string(clip.frames) + "-" + std::to_string(clip.keyint) + "-" + clip.x265;
  for (char& c : name)
    if (c == ':' || c == '=' || c == '/') c = '_';
  return name;
}

// The folder the clips are kept in between test runs.
inline std::filesystem::path clipFolder() {
  const char* binary = std::getenv("VALTRIC_BINARY_DIR");
  std::filesystem::path dir = std::filesystem::path(binary ? binary : "/tmp") / "test-media" / "phone";
  std::filesystem::create_directories(dir);
  return dir;
}

inline void runOrThrow(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Writes through a file of this process's own, so parallel tests never see half a file.
inline std::filesystem::path made(const std::filesystem::path& out, const std::string& command_to) {
  if (std::filesystem::exists(out)) return out;
  std::filesystem::path partial = out;
  partial += ".part" + std::to_string(::getpid());
  runOrThrow(command_to + " '" + partial.string() + "'");
  std::filesystem::rename(partial, out);
  return out;
}

inline std::filesystem::path makeClip(const ClipShape& clip) {
  const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
  std::string params = "log-level=error:keyint=" + std::to_string(clip.keyint) +
                       ":min-keyint=" + std::to_string(clip.keyint) + ":open-gop=0:bframes=0:repeat-headers=1";
  if (!clip.x265.empty()) params += ":" + clip.x265;
  return made(clipFolder() / (clipName(clip) + ".hevc"),
              "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                  ":rate=60 -frames:v " + std::to_string(clip.frames) +
                  " -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params " + params + " -f hevc");
}

inline base::Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(in), {});
}

// The clip's access units as FFmpeg's HEVC parser cuts them.
inline std::vector<base::Bytes> accessUnits(const std::filesystem::path& clip) {
  base::Bytes data = readFile(clip);
  const std::size_t size = data.size();
  data.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_HEVC);
  std::vector<base::Bytes> units;
  const std::uint8_t* at = data.data();
  int left = static_cast<int>(size);
  for (;;) {
    std::uint8_t* out = nullptr;
    int outSize = 0;
    const int used = av_parser_parse2(parser, context, &out, &outSize, left > 0 ? at : nullptr, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (outSize > 0) units.emplace_back(out, out + outSize);
    if (left == 0) break;
    at += used;
    left -= used;
  }
  av_parser_close(parser);
  avcodec_free_context(&context);
  return units;
}

// FNV-1a of the visible BGRA pixels of one picture, row by row.
inline std::uint64_t bgraChecksum(const std::uint8_t* pixels, int width, int height, std::size_t stride) {
  std::uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width * 4; ++x) h = (h ^ row[x]) * 1099511628211ull;
  }
  return h;
}

// The ffmpeg program's own decode of the clip to BGRA, one checksum per picture in output order.
inline std::vector<std::uint64_t> ffmpegChecksums(const std::filesystem::path& clip, int width, int height) {
  std::filesystem::path raw = clip;
  raw += ".bgra";
  made(raw, "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 -i '" + clip.string() +
                "' -f rawvideo -pix_fmt bgra");
  const base::Bytes pixels = readFile(raw);
  const std::size_t picture = static_cast<std::size_t>(width) * height * 4;
  std::vector<std::uint64_t> sums;
  for (std::size_t at = 0; at + picture <= pixels.size(); at += picture)
    sums.push_back(bgraChecksum(pixels.data() + at, width, height, static_cast<std::size_t>(width) * 4));
  return sums;
}

}  // namespace valtric::phone::testing
