// The error type of every CoreDevice service; it travels inside PelorusError::CoreDevice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/pelorus_error.hpp"
#include "plist/value.hpp"

namespace pelorus::services::core_device {

class CoreDeviceError : public ProtocolError {
 public:
  enum class Kind {
    DeviceError,
    MissingField,
    MalformedField,
    Negotiation,
    TooManyTouchscreenContacts,
    InvalidTouchscreenContactIdentity,
    DuplicateTouchscreenContactIdentity,
    NoTouchscreenContacts,
    InvalidArgument,
  };

  // The phone's error value, kept in its structural rendering: the debug form shows it as it is,
  // so that the members of an error dictionary read as `"Key": String("...")`.
  static CoreDeviceError device_error(const plist::Value& error) { return {Kind::DeviceError, plist::debug(error)}; }
  // `field` is a name fixed in the code, never text from the phone.
  static CoreDeviceError missing_field(const char* field) { return {Kind::MissingField, field}; }
  static CoreDeviceError malformed_field(const char* field) { return {Kind::MalformedField, field}; }
  static CoreDeviceError negotiation(std::string text) { return {Kind::Negotiation, std::move(text)}; }
  static CoreDeviceError too_many_touchscreen_contacts(std::size_t count) {
    return {Kind::TooManyTouchscreenContacts, {}, count};
  }
  static CoreDeviceError invalid_touchscreen_contact_identity(std::uint8_t identity) {
    return {Kind::InvalidTouchscreenContactIdentity, {}, identity};
  }
  static CoreDeviceError duplicate_touchscreen_contact_identity(std::uint8_t identity) {
    return {Kind::DuplicateTouchscreenContactIdentity, {}, identity};
  }
  static CoreDeviceError no_touchscreen_contacts() { return {Kind::NoTouchscreenContacts}; }
  static CoreDeviceError invalid_argument(const char* text) { return {Kind::InvalidArgument, text}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::size_t number() const { return number_; }

  std::string display() const override;
  std::string debug() const override;
  std::uint32_t sub_code() const override { return static_cast<std::uint32_t>(kind_) + 1; }

 private:
  CoreDeviceError(Kind kind, std::string text = {}, std::size_t number = 0)
      : kind_(kind), text_(std::move(text)), number_(number) {}

  Kind kind_;
  std::string text_;
  std::size_t number_;
};

// The library-wide error carrying it (PelorusError::CoreDevice).
PelorusError to_pelorus_error(CoreDeviceError error);
[[noreturn]] void raise(CoreDeviceError error);

}  // namespace pelorus::services::core_device
