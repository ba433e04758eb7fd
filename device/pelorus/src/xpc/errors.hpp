// Faults of the XPC wire format; they travel inside PelorusError::Xpc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/error.hpp"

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

}  // namespace pelorus::xpc
