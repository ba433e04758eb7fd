// The failures usbmuxd reports, carried inside PelorusError's Usbmuxd variant.
#pragma once

#include <string>

#include "core/pelorus_error.hpp"

namespace pelorus::usbmuxd {

class UsbmuxdError final : public ProtocolError {
 public:
  enum class Kind {
    ConnectionRefused,
    BadCommand,
    BadDevice,
    BadVersion,
    MissingField,
    UnexpectedFieldType,
    UnknownMessageType
  };

  explicit UsbmuxdError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const override;
  std::string debug() const override;
  std::uint32_t sub_code() const override { return static_cast<std::uint32_t>(kind_) + 1; }

  // The PelorusError that carries it.
  static PelorusError error(Kind kind, std::string text = {});

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace pelorus::usbmuxd
