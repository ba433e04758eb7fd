#include "live/live_kind.hpp"

#include <algorithm>

namespace valtric::live {

namespace {

constexpr std::size_t pictureLimit = 4'194'304;
constexpr std::size_t audioLimit = 65'536;
constexpr std::size_t textLimit = 8'192;
constexpr std::size_t answerLimit = 4'132;

}  // namespace

std::optional<LiveKind> liveKindFrom(std::uint8_t raw) {
  if (raw > static_cast<std::uint8_t>(LiveKind::answer)) return std::nullopt;
  return static_cast<LiveKind>(raw);
}

bool onPicturePipe(LiveKind kind) { return kind == LiveKind::keyframe || kind == LiveKind::video; }

std::size_t receiveLimit(LiveKind kind) {
  switch (kind) {
    case LiveKind::keyframe:
    case LiveKind::video:
      return pictureLimit;
    case LiveKind::audio:
      return audioLimit;
    case LiveKind::status:
    case LiveKind::end:
      return textLimit;
    case LiveKind::requestKeyframe:
      return 0;
    case LiveKind::answer:
      return answerLimit;
  }
  return 0;
}

std::size_t sendLimit(LiveKind kind) { return kind == LiveKind::end ? 0 : receiveLimit(kind); }

std::array<std::uint8_t, headerSize> frameHeader(std::uint8_t kind, std::size_t length) {
  return {kind, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length)};
}

Bytes packet(std::uint8_t kind, ByteView payload) {
  Bytes out(headerSize + payload.size());
  auto header = frameHeader(kind, payload.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + headerSize);
  return out;
}

std::optional<FrameHeader> checkHeader(std::span<const std::uint8_t, headerSize> bytes, bool picturePipe) {
  FrameHeader header{bytes[0], (std::size_t{bytes[1]} << 16) | (std::size_t{bytes[2]} << 8) | bytes[3]};
  if (header.kind == pingKind || header.kind == pongKind) {
    if (header.length != pingSize) return std::nullopt;
    return header;
  }
  auto kind = liveKindFrom(header.kind);
  if (!kind || onPicturePipe(*kind) != picturePipe) return std::nullopt;
  if (header.length > receiveLimit(*kind)) return std::nullopt;
  if (header.length == 0 && onPicturePipe(*kind)) return std::nullopt;
  return header;
}

Hello readHello(std::span<const std::uint8_t, helloSize> bytes) {
  Hello hello{bytes[0], {}};
  std::copy(bytes.begin() + 1, bytes.end(), hello.session.begin());
  return hello;
}

std::array<std::uint8_t, helloSize> helloBytes(std::uint8_t mode, const SessionId& session) {
  std::array<std::uint8_t, helloSize> out{mode};
  std::copy(session.begin(), session.end(), out.begin() + 1);
  return out;
}

}  // namespace valtric::live
