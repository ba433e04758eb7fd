// The clip the video benchmarks share: 120 phone-sized pictures at 60 fps made by x265 through
// FFmpeg and packetised by FFmpeg's RTP muxer, made once in a scratch folder before the runs.
#pragma once

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/media/ffmpeg_hevc.hpp"

namespace bench {

inline constexpr int kClipFrames = 120;
inline constexpr int kClipFramesPerSecond = 60;
inline constexpr const char* kClipSize = "1170x2532";
// What one receive into a datagram buffer may take.
inline constexpr int kPacketBuffer = 65536;

struct PhoneClip {
  std::vector<pelorus::Bytes> datagrams;
  double seconds = double(kClipFrames) / kClipFramesPerSecond;
  std::size_t bytes = 0;
};

inline PhoneClip& phone_clip() {
  static PhoneClip clip;
  return clip;
}

// Makes the clip; with `first_parameter_sets_only`, as the phone sends it (the parameter sets only
// once). False, with the reason on standard error, when it cannot be made.
inline bool make_phone_clip(bool first_parameter_sets_only) {
  av_log_set_level(AV_LOG_ERROR);
  char pattern[] = "/tmp/phone-clip-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return false;
  }
  const std::filesystem::path dir(pattern);
  try {
    const auto file = pelorus::testing::make_hevc_clip(dir, kClipFrames, kClipFramesPerSecond, kClipSize);
    std::vector<pelorus::Bytes> datagrams = pelorus::testing::rtp_packetize(file);
    phone_clip().datagrams =
        first_parameter_sets_only ? pelorus::testing::keep_first_parameter_sets(datagrams) : std::move(datagrams);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not make the clip: %s\n", e.what());
    std::filesystem::remove_all(dir);
    return false;
  }
  std::filesystem::remove_all(dir);
  for (const pelorus::Bytes& d : phone_clip().datagrams) phone_clip().bytes += d.size();
  std::fprintf(stderr, "clip: %s, %d frames at %d fps, %zu datagrams, %zu bytes\n", kClipSize, kClipFrames,
               kClipFramesPerSecond, phone_clip().datagrams.size(), phone_clip().bytes);
  return true;
}

// Marks a run that did not assemble every picture of the clip, and counts the clip's real time.
inline void report_clip_pass(benchmark::State& state, std::size_t access_units) {
  if (access_units != static_cast<std::size_t>(kClipFrames))
    state.SkipWithError(
        ("assembled " + std::to_string(access_units) + " access units of " + std::to_string(kClipFrames)).c_str());
  state.counters["x_real_time"] =
      benchmark::Counter(phone_clip().seconds, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace bench
