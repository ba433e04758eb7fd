// Faults of the HTTP/2 framing that carries RemoteXPC; they travel inside PelorusError::Xpc.
#pragma once

#include <cstdint>
#include <string>

#include "core/pelorus_error.hpp"

namespace pelorus::http2 {

// With the XPC format's own faults (xpc::XpcError) these are the kinds of the Xpc variant, numbered
// together: UnknownFrame 1, UnknownHttpSetting 2, UninitializedStreamId 3, the format's 4 to 8,
// HttpStreamReset 9, HttpGoAway 10.
class Http2Error final : public ProtocolError {
 public:
  enum class Kind { UnknownFrame, UnknownHttpSetting, UninitializedStreamId, HttpStreamReset, HttpGoAway };

  static Http2Error unknown_frame(std::uint8_t type) { return Http2Error(Kind::UnknownFrame, type); }
  static Http2Error unknown_http_setting(std::uint16_t id) { return Http2Error(Kind::UnknownHttpSetting, id); }
  static Http2Error uninitialized_stream_id() { return Http2Error(Kind::UninitializedStreamId); }
  static Http2Error http_stream_reset() { return Http2Error(Kind::HttpStreamReset); }
  static Http2Error http_go_away(std::string text) { return Http2Error(Kind::HttpGoAway, 0, std::move(text)); }

  Kind kind() const { return kind_; }
  // The frame type or setting identifier of the kinds that carry one.
  std::uint32_t code() const { return code_; }
  const std::string& text() const { return text_; }

  std::string display() const override;
  std::string debug() const override;
  std::uint32_t sub_code() const override;

 private:
  explicit Http2Error(Kind kind, std::uint32_t code = 0, std::string text = {})
      : kind_(kind), code_(code), text_(std::move(text)) {}

  Kind kind_;
  std::uint32_t code_;
  std::string text_;
};

// The library-wide error carrying it (PelorusError::Xpc).
PelorusError to_pelorus_error(Http2Error error);
[[noreturn]] void raise(Http2Error error);

}  // namespace pelorus::http2
