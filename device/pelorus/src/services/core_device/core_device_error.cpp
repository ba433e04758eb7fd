#include "services/core_device/core_device_error.hpp"

namespace pelorus::services::core_device {

std::string CoreDeviceError::display() const {
  switch (kind_) {
    case Kind::DeviceError:
      return "device returned an error: " + text_;
    case Kind::MissingField:
      return "device response missing required field `" + text_ + "`";
    case Kind::MalformedField:
      return "device response field `" + text_ + "` had an unexpected type or shape";
    case Kind::Negotiation:
      return "media negotiation blob error: " + text_;
    case Kind::TooManyTouchscreenContacts:
      return "touchscreen report has " + std::to_string(number_) + " contacts; at most 5 are supported";
    case Kind::InvalidTouchscreenContactIdentity:
      return "touchscreen contact identity " + std::to_string(number_) + " is outside 0..5";
    case Kind::DuplicateTouchscreenContactIdentity:
      return "touchscreen contact identity " + std::to_string(number_) + " is duplicated";
    case Kind::NoTouchscreenContacts:
      return "multi-touch tap requires at least one contact";
    case Kind::InvalidArgument:
      return "invalid argument: " + text_;
  }
  return {};
}

std::string CoreDeviceError::debug() const {
  switch (kind_) {
    case Kind::DeviceError:
      return "DeviceError(" + text_ + ")";
    case Kind::MissingField:
      return "MissingField(" + debug_quote(text_) + ")";
    case Kind::MalformedField:
      return "MalformedField(" + debug_quote(text_) + ")";
    case Kind::Negotiation:
      return "Negotiation(" + debug_quote(text_) + ")";
    case Kind::TooManyTouchscreenContacts:
      return "TooManyTouchscreenContacts(" + std::to_string(number_) + ")";
    case Kind::InvalidTouchscreenContactIdentity:
      return "InvalidTouchscreenContactIdentity(" + std::to_string(number_) + ")";
    case Kind::DuplicateTouchscreenContactIdentity:
      return "DuplicateTouchscreenContactIdentity(" + std::to_string(number_) + ")";
    case Kind::NoTouchscreenContacts:
      return "NoTouchscreenContacts";
    case Kind::InvalidArgument:
      return "InvalidArgument(" + debug_quote(text_) + ")";
  }
  return {};
}

PelorusError to_pelorus_error(CoreDeviceError error) {
  return PelorusError::wrap(PelorusError::Kind::CoreDevice, std::make_shared<const CoreDeviceError>(std::move(error)));
}

void raise(CoreDeviceError error) { throw to_pelorus_error(std::move(error)); }

}  // namespace pelorus::services::core_device
