#include "services/display_stream/media_blob.hpp"

#include <array>
#include <string_view>

namespace pelorus::services::display_stream {
namespace {

constexpr std::uint64_t kNtpUnixOffset = 2208988800;
constexpr std::string_view kStackVersion = "Viceroy 1.7.0";
constexpr std::string_view kCapabilitiesA = "FLS;SW:1;";
constexpr std::string_view kCapabilitiesB = "FLS;MS:-1;LF:-1;LTR;CABAC;POS:0;EOD:1;HTS:2;RR:3;AR:16/9,5/8;XR:16/9,5/8;";

struct TailEntry {
  std::uint64_t a, b;
  std::optional<std::uint64_t> c;
};

const std::array<TailEntry, 10> kTailEntries{{
    {0, 20000000, 98304},
    {4074, 0, 16384},
    {0, 60000000, 262144},
    {0, 40000000, 12288},
    {16, 4100, std::nullopt},
    {0, 6000000, 131072},
    {4, 6500, std::nullopt},
    {0, 100000000, 1048576},
    {1, 299, std::nullopt},
    {0, 75000000, 524288},
}};

void write_video_submessage(Encoder& e, std::uint64_t kind, std::initializer_list<std::uint64_t> entries,
                            std::string_view capabilities, std::uint64_t last) {
  e.message_field(3, [&](Encoder& m) {
    m.uint_field(1, kind);
    for (std::uint64_t v : entries) write_format_description(m, v);
    m.bytes_field(3, as_bytes(capabilities));
    m.uint_field(4, last);
  });
}

void write_blob_head(Encoder& e) {
  e.uint_field(1, 1);
  e.uint_field(2, 1);
}

}  // namespace

Bytes CallInfoBlob::encode() const {
  Encoder e;
  e.uint_field(1, first);
  e.uint_field(2, second);
  e.bytes_field(3, as_bytes(model));
  e.bytes_field(4, as_bytes(version));
  e.bytes_field(5, as_bytes(build));
  if (sixth) e.bytes_field(6, as_bytes(*sixth));
  if (seventh) e.bytes_field(7, as_bytes(*seventh));
  return std::move(e).take();
}

std::uint64_t ntp_timestamp(std::chrono::system_clock::time_point time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  if (since_epoch.count() < 0) return kNtpUnixOffset << 32;
  const auto unix_seconds = static_cast<std::uint64_t>(since_epoch.count() / 1'000'000'000);
  const auto nanoseconds = static_cast<std::uint64_t>(since_epoch.count() % 1'000'000'000);
  const std::uint64_t seconds = (unix_seconds + kNtpUnixOffset) & 0xFFFFFFFF;
  const std::uint64_t fraction = (nanoseconds << 32) / 1'000'000'000;
  return seconds << 32 | fraction;
}

std::uint64_t ntp_now() { return ntp_timestamp(std::chrono::system_clock::now()); }

void write_blob_tail(Encoder& e, std::uint64_t ntp_time) {
  e.bytes_field(6, as_bytes(kStackVersion));
  e.uint_field(8, 0);
  for (const TailEntry& entry : kTailEntries) {
    e.message_field(9, [&entry](Encoder& m) {
      m.uint_field(1, entry.a);
      m.uint_field(2, entry.b);
      if (entry.c) m.uint_field(3, *entry.c);
    });
  }
  e.uint_field(13, ntp_time);
  e.uint_field(14, 2);
  e.uint_field(16, 0);
  e.uint_field(18, 1);
}

Bytes build_audio_media_blob(std::uint32_t stream_identifier, std::uint64_t ntp_time) {
  Encoder e;
  write_blob_head(e);
  e.message_field(3, [stream_identifier](Encoder& m) {
    m.uint_field(1, stream_identifier);
    m.uint_field(2, 0);
    m.uint_field(3, 0);
    m.uint_field(4, 24191);
    m.uint_field(5, 0);
    m.uint_field(6, 0);
  });
  write_blob_tail(e, ntp_time);
  return std::move(e).take();
}

Bytes build_screen_media_blob(std::uint32_t stream_identifier, std::uint64_t ntp_time) {
  Encoder e;
  write_blob_head(e);
  e.message_field(5, [stream_identifier](Encoder& m) {
    m.uint_field(1, stream_identifier);
    m.uint_field(2, 0);
    write_video_submessage(m, 123, {1, 2, 1, 2}, kCapabilitiesA, 1);
    write_video_submessage(m, 100, {1, 2}, kCapabilitiesB, 14);
    m.uint_field(7, 1);
    m.uint_field(8, 63);
    m.uint_field(12, 1);
  });
  write_blob_tail(e, ntp_time);
  return std::move(e).take();
}

}  // namespace pelorus::services::display_stream
