// The frame kinds of the live link and the limits that go with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace valtric::live {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The frame kinds of the live link's host messages.
enum class LiveKind : std::uint8_t {
  keyframe = 0,
  video = 1,
  audio = 2,
  status = 3,
  requestKeyframe = 4,
  end = 5,
  answer = 6,
};

// Kinds the link itself uses; they are no LiveKind.
inline constexpr std::uint8_t pingKind = 254;
inline constexpr std::uint8_t pongKind = 255;
inline constexpr std::size_t pingSize = 8;

std::optional<LiveKind> liveKindFrom(std::uint8_t raw);
// Whether the kind travels on the picture pipe (else on the control pipe).
bool onPicturePipe(LiveKind kind);
// Largest payload accepted from the phone, and largest the Mac sends.
std::size_t receiveLimit(LiveKind kind);
std::size_t sendLimit(LiveKind kind);

inline constexpr std::size_t headerSize = 4;
inline constexpr std::size_t maxFrameLength = 0xFFFFFF;

// The 4-byte header: kind, then the payload length in 3 bytes big-endian.
std::array<std::uint8_t, headerSize> frameHeader(std::uint8_t kind, std::size_t length);
// Header and payload; the payload must fit the 3-byte length.
Bytes packet(std::uint8_t kind, ByteView payload);

// A received header that passed its checks.
struct FrameHeader {
  std::uint8_t kind;  // a LiveKind, or pingKind / pongKind
  std::size_t length;
};
// Checks a header read from the control or the picture pipe; none means the
// pipe must be dropped.
std::optional<FrameHeader> checkHeader(std::span<const std::uint8_t, headerSize> bytes, bool picturePipe);

// The first bytes of every connection: a mode and a session identifier.
using SessionId = std::array<std::uint8_t, 16>;
inline constexpr std::size_t helloSize = 17;
enum HelloMode : std::uint8_t {
  newControl = 0,
  newPicture = 1,
  probe = 2,
  rejoinControl = 3,
  rejoinPicture = 4,
};
struct Hello {
  std::uint8_t mode;
  SessionId session;
};
Hello readHello(std::span<const std::uint8_t, helloSize> bytes);
std::array<std::uint8_t, helloSize> helloBytes(std::uint8_t mode, const SessionId& session);

// Status texts that steer the link.
inline constexpr std::string_view resumeOffer = "resume-media-v1";
inline constexpr std::string_view resumeAccepted = "resume-media-ok-v1";

}  // namespace valtric::live
