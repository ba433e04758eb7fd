/*
 * Turns received bytes into typed HTTP/2 frames and outgoing frame structs back into bytes.
 * parse_frame reads one frame from the front of a buffer and reports its full size, so a caller
 * can drop that many bytes and call again; nothing is remembered between calls. Refused input
 * leaves as an exception, either an Http2Error sent through raise or an unexpected-response
 * PelorusError. The serialize methods append to the caller's vector, writing the nine-byte header
 * through put_header before their payload.
 */
#include "http2/frame.hpp"

#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "http2/http2_error.hpp"

namespace pelorus::http2 {

namespace {

// Each byte is widened to unsigned before shifting, because a promoted byte is a signed int and
// 0x80 << 24 does not fit in one. Four bytes must be readable at p.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}

// The length field is written before the payload exists in out, so the caller must append exactly
// that many bytes afterwards or the peer loses its place in the stream.
void put_header(std::vector<std::uint8_t>& out, std::size_t length, FrameType type, std::uint8_t flags,
                std::uint32_t stream) {
  out.push_back(std::uint8_t(length >> 16));
  out.push_back(std::uint8_t(length >> 8));
  out.push_back(std::uint8_t(length));
  out.push_back(std::uint8_t(type));
  out.push_back(flags);
  put_be32(out, stream);
}

}  // namespace

std::optional<ParsedFrame> parse_frame(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < kFrameHeaderSize) return std::nullopt;
  const std::size_t length = std::size_t(buffer[0]) << 16 | std::size_t(buffer[1]) << 8 | buffer[2];
  const std::uint8_t type = buffer[3];
  const std::uint8_t flags = buffer[4];
  const std::uint32_t stream = be32(buffer.data() + 5);
  // Tested before the completeness check below; the other way round, an oversized announcement
  // would only ask the caller for more bytes.
  if (length > kMaxFrameSize) {
    throw PelorusError::unexpected_response("HTTP/2 frame of " + std::to_string(length) +
                                            " bytes exceeds the maximum frame size");
  }
  if (buffer.size() < kFrameHeaderSize + length) return std::nullopt;
  const auto payload = buffer.subspan(kFrameHeaderSize, length);
  const std::size_t size = kFrameHeaderSize + length;

  switch (static_cast<FrameType>(type)) {
    case FrameType::Data:
      // The payload is copied into the frame, so the result stays valid after the caller reuses
      // the buffer.
      return ParsedFrame{DataIn{stream, {payload.begin(), payload.end()}, (flags & kFlagEndStream) != 0}, size};
    case FrameType::Headers:
      return ParsedFrame{HeadersIn{stream}, size};
    case FrameType::RstStream:
      return ParsedFrame{RstStreamIn{stream}, size};
    case FrameType::Settings: {
      SettingsIn settings{{}, stream, flags};
      // Six bytes make one setting: two of identifier, four of value. A shorter tail is ignored,
      // so 13 bytes give two settings, and an empty payload gives an empty list.
      for (std::size_t at = 0; at + 6 <= length; at += 6) {
        const std::uint16_t id = std::uint16_t(payload[at] << 8 | payload[at + 1]);
        const std::uint32_t value = be32(payload.data() + at + 2);
        if (id != std::uint16_t(Setting::Id::MaxConcurrentStreams) &&
            id != std::uint16_t(Setting::Id::InitialWindowSize)) {
          raise(Http2Error::unknown_http_setting(id));
        }
        settings.settings.push_back({static_cast<Setting::Id>(id), value});
      }
      return ParsedFrame{std::move(settings), size};
    }
    case FrameType::GoAway:
      // The text follows eight fixed bytes. A payload of exactly eight therefore gives empty text,
      // and a shorter one gives the placeholder.
      raise(Http2Error::http_go_away(length < 8 ? std::string("<MISSING>") : lossy_utf8(payload.subspan(8))));
    case FrameType::WindowUpdate:
      if (length != 4) throw PelorusError::unexpected_response("HTTP/2 window update frame body was not 4 bytes");
      return ParsedFrame{WindowUpdateIn{be32(payload.data()), stream}, size};
  }
  raise(Http2Error::unknown_frame(type));
}

void SettingsFrame::serialize(std::vector<std::uint8_t>& out) const {
  put_header(out, settings.size() * 6, FrameType::Settings, flags, stream);
  for (const auto& s : settings) {
    out.push_back(std::uint8_t(std::uint16_t(s.id) >> 8));
    out.push_back(std::uint8_t(s.id));
    put_be32(out, s.value);
  }
}

void WindowUpdateFrame::serialize(std::vector<std::uint8_t>& out) const {
  put_header(out, 4, FrameType::WindowUpdate, 0, stream);
  put_be32(out, increment);
}

void HeadersFrame::serialize(std::vector<std::uint8_t>& out) const {
  // The header block is empty, and END_HEADERS marks it complete so that no continuation is
  // expected.
  put_header(out, 0, FrameType::Headers, kFlagEndHeaders, stream);
}

// The payload is a borrowed span, so its bytes must stay alive until this call returns.
void DataFrame::serialize(std::vector<std::uint8_t>& out) const {
  put_header(out, payload.size(), FrameType::Data, end_stream ? kFlagEndStream : 0, stream);
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace pelorus::http2
