// HTTP/2 frames (RFC 9113 layout) as the RemoteXPC client reads and writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace pelorus::http2 {

inline constexpr std::size_t kFrameHeaderSize = 9;
// The default SETTINGS_MAX_FRAME_SIZE; this client never raises it, so a
// larger frame from the peer is a protocol violation (RFC 9113 section 4.2).
inline constexpr std::size_t kMaxFrameSize = 16384;

enum class FrameType : std::uint8_t {
  Data = 0x0,
  Headers = 0x1,
  RstStream = 0x3,
  Settings = 0x4,
  GoAway = 0x7,
  WindowUpdate = 0x8,
};

inline constexpr std::uint8_t kFlagAck = 0x1;
inline constexpr std::uint8_t kFlagEndStream = 0x1;
inline constexpr std::uint8_t kFlagEndHeaders = 0x4;

struct Setting {
  enum class Id : std::uint16_t { MaxConcurrentStreams = 0x0003, InitialWindowSize = 0x0004 };
  Id id;
  std::uint32_t value;

  static Setting max_concurrent_streams(std::uint32_t v) { return {Id::MaxConcurrentStreams, v}; }
  static Setting initial_window_size(std::uint32_t v) { return {Id::InitialWindowSize, v}; }
  friend bool operator==(const Setting&, const Setting&) = default;
};

// Incoming frames, one per kind the client understands.
struct SettingsIn {
  std::vector<Setting> settings;
  std::uint32_t stream;
  std::uint8_t flags;
};
struct WindowUpdateIn {
  std::uint32_t increment;
  std::uint32_t stream;
};
struct HeadersIn {
  std::uint32_t stream;
};
struct DataIn {
  std::uint32_t stream;
  std::vector<std::uint8_t> payload;
  bool end_stream;
};
struct RstStreamIn {
  std::uint32_t stream;
};
using Frame = std::variant<SettingsIn, WindowUpdateIn, HeadersIn, DataIn, RstStreamIn>;

struct ParsedFrame {
  Frame frame;
  std::size_t size;  // header plus payload
};

// Nothing when the buffer does not hold a whole frame yet; throws on a frame
// the client refuses (GOAWAY, unknown types and settings, bad sizes).
std::optional<ParsedFrame> parse_frame(std::span<const std::uint8_t> buffer);

// Outgoing frames; serialize appends header and payload.
struct SettingsFrame {
  std::vector<Setting> settings;
  std::uint32_t stream = 0;
  std::uint8_t flags = 0;
  void serialize(std::vector<std::uint8_t>& out) const;
};
struct WindowUpdateFrame {
  std::uint32_t increment;
  std::uint32_t stream;
  void serialize(std::vector<std::uint8_t>& out) const;
};
struct HeadersFrame {
  std::uint32_t stream;
  void serialize(std::vector<std::uint8_t>& out) const;
};
struct DataFrame {
  std::uint32_t stream;
  std::span<const std::uint8_t> payload;
  bool end_stream = false;
  void serialize(std::vector<std::uint8_t>& out) const;
};

template <typename F>
concept HttpFrame = requires(const F& f, std::vector<std::uint8_t>& out) {
  f.serialize(out);
};

template <HttpFrame F>
std::vector<std::uint8_t> serialize(const F& frame) {
  std::vector<std::uint8_t> out;
  frame.serialize(out);
  return out;
}

}  // namespace pelorus::http2
