// Errors of the XPC format and of the HTTP/2 client; they travel inside
// PelorusError::Xpc. Header-only so that the HTTP/2 layer below can raise them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace pelorus::xpc {

class XpcError : public ProtocolError {
 public:
  enum class Kind {
    UnknownFrame,
    UnknownHttpSetting,
    UninitializedStreamId,
    UnknownXpcType,
    MalformedXpc,
    InvalidXpcMagic,
    UnexpectedXpcVersion,
    InvalidCString,
    HttpStreamReset,
    HttpGoAway,
  };

  static XpcError unknown_frame(std::uint8_t type) { return XpcError(Kind::UnknownFrame, type); }
  static XpcError unknown_http_setting(std::uint16_t id) { return XpcError(Kind::UnknownHttpSetting, id); }
  static XpcError uninitialized_stream_id() { return XpcError(Kind::UninitializedStreamId); }
  static XpcError unknown_xpc_type(std::uint32_t code) { return XpcError(Kind::UnknownXpcType, code); }
  static XpcError malformed_xpc() { return XpcError(Kind::MalformedXpc); }
  static XpcError invalid_xpc_magic() { return XpcError(Kind::InvalidXpcMagic); }
  static XpcError unexpected_xpc_version() { return XpcError(Kind::UnexpectedXpcVersion); }
  static XpcError invalid_c_string() { return XpcError(Kind::InvalidCString); }
  static XpcError http_stream_reset() { return XpcError(Kind::HttpStreamReset); }
  static XpcError http_go_away(std::string text) { return XpcError(Kind::HttpGoAway, 0, std::move(text)); }

  Kind kind() const { return kind_; }
  // The frame type, setting identifier or type code of the variants that carry one.
  std::uint32_t code() const { return code_; }
  const std::string& text() const { return text_; }

  std::string display() const override {
    switch (kind_) {
      case Kind::UnknownFrame:
        return "unknown http frame type: " + std::to_string(code_);
      case Kind::UnknownHttpSetting:
        return "unknown http setting type: " + std::to_string(code_);
      case Kind::UninitializedStreamId:
        return "uninitialized stream ID";
      case Kind::UnknownXpcType:
        return "unknown XPC type: " + std::to_string(code_);
      case Kind::MalformedXpc:
        return "malformed XPC message";
      case Kind::InvalidXpcMagic:
        return "invalid XPC magic";
      case Kind::UnexpectedXpcVersion:
        return "unexpected XPC version";
      case Kind::InvalidCString:
        return "invalid C string";
      case Kind::HttpStreamReset:
        return "stream reset";
      case Kind::HttpGoAway:
        return "go away packet received: " + text_;
    }
    return {};
  }

  std::uint32_t sub_code() const override { return static_cast<std::uint32_t>(kind_) + 1; }

  std::string debug() const override {
    switch (kind_) {
      case Kind::UnknownFrame:
        return "UnknownFrame(" + std::to_string(code_) + ")";
      case Kind::UnknownHttpSetting:
        return "UnknownHttpSetting(" + std::to_string(code_) + ")";
      case Kind::UninitializedStreamId:
        return "UninitializedStreamId";
      case Kind::UnknownXpcType:
        return "UnknownXpcType(" + std::to_string(code_) + ")";
      case Kind::MalformedXpc:
        return "MalformedXpc";
      case Kind::InvalidXpcMagic:
        return "InvalidXpcMagic";
      case Kind::UnexpectedXpcVersion:
        return "UnexpectedXpcVersion";
      case Kind::InvalidCString:
        return "InvalidCString";
      case Kind::HttpStreamReset:
        return "HttpStreamReset";
      case Kind::HttpGoAway:
        return "HttpGoAway(" + debug_quote(text_) + ")";
    }
    return {};
  }

 private:
  XpcError(Kind kind, std::uint32_t code = 0, std::string text = {})
      : kind_(kind), code_(code), text_(std::move(text)) {}

  Kind kind_;
  std::uint32_t code_;
  std::string text_;
};

// The library-wide error carrying it (PelorusError::Xpc).
inline PelorusError to_pelorus_error(XpcError error) {
  return PelorusError::wrap(PelorusError::Kind::Xpc, std::make_shared<const XpcError>(std::move(error)));
}

}  // namespace pelorus::xpc
