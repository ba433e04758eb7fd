// Faults of the XPC wire format, which travel inside PelorusError::Xpc, and how the codec raises them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/pelorus_error.hpp"

namespace pelorus::xpc {

// With the faults of the HTTP/2 framing below (http2::Http2Error) these are the kinds of the Xpc
// variant; they are numbered 4 to 8 in that joint list.
class XpcError : public ProtocolError {
 public:
  enum class Kind {
    UnknownXpcType,
    MalformedXpc,
    InvalidXpcMagic,
    UnexpectedXpcVersion,
    InvalidCString,
  };

  static XpcError unknown_xpc_type(std::uint32_t code) { return XpcError(Kind::UnknownXpcType, code); }
  static XpcError malformed_xpc() { return XpcError(Kind::MalformedXpc); }
  static XpcError invalid_xpc_magic() { return XpcError(Kind::InvalidXpcMagic); }
  static XpcError unexpected_xpc_version() { return XpcError(Kind::UnexpectedXpcVersion); }
  static XpcError invalid_c_string() { return XpcError(Kind::InvalidCString); }

  Kind kind() const { return kind_; }
  // The type code of UnknownXpcType.
  std::uint32_t code() const { return code_; }

  std::string display() const override {
    switch (kind_) {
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
    }
    return {};
  }

  std::string debug() const override {
    switch (kind_) {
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
    }
    return {};
  }

  std::uint32_t sub_code() const override { return static_cast<std::uint32_t>(kind_) + 4; }

 private:
  explicit XpcError(Kind kind, std::uint32_t code = 0) : kind_(kind), code_(code) {}

  Kind kind_;
  std::uint32_t code_;
};

// The library-wide error carrying it (PelorusError::Xpc).
inline PelorusError to_pelorus_error(XpcError error) {
  return PelorusError::wrap(PelorusError::Kind::Xpc, std::make_shared<const XpcError>(std::move(error)));
}

// ---- raising them
[[noreturn]] inline void raise(XpcError error) { throw to_pelorus_error(std::move(error)); }

[[noreturn]] inline void raise_not_enough_bytes(std::size_t got, std::size_t expected) {
  throw PelorusError::not_enough_bytes(got, expected);
}

// A message body that is not complete yet.
[[noreturn]] inline void raise_size_mismatch() { throw PelorusError::cd_tunnel(CdTunnelError::SizeMismatch); }

// An object cut off by the end of its input.
[[noreturn]] inline void raise_end_of_input() { throw PelorusError::socket(unexpected_eof()); }

[[noreturn]] inline void raise_unexpected_response(std::string text) {
  throw PelorusError::unexpected_response(std::move(text));
}

}  // namespace pelorus::xpc
