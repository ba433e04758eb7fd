#include "usbmuxd/usbmuxd_error.hpp"

#include <memory>

namespace pelorus::usbmuxd {

std::string UsbmuxdError::display() const {
  switch (kind_) {
    case Kind::ConnectionRefused:
      return "device refused connection";
    case Kind::BadCommand:
      return "bad command";
    case Kind::BadDevice:
      return "bad device";
    case Kind::BadVersion:
      return "usb bad version";
    case Kind::MissingField:
      return "request missing required field: " + text_;
    case Kind::UnexpectedFieldType:
      return "request field had an unexpected type: " + text_;
    case Kind::UnknownMessageType:
      return "unknown or unsupported MessageType: " + text_;
  }
  return {};
}

std::string UsbmuxdError::debug() const {
  switch (kind_) {
    case Kind::ConnectionRefused:
      return "ConnectionRefused";
    case Kind::BadCommand:
      return "BadCommand";
    case Kind::BadDevice:
      return "BadDevice";
    case Kind::BadVersion:
      return "BadVersion";
    case Kind::MissingField:
      return "MissingField(" + debug_quote(text_) + ")";
    case Kind::UnexpectedFieldType:
      return "UnexpectedFieldType(" + debug_quote(text_) + ")";
    case Kind::UnknownMessageType:
      return "UnknownMessageType(" + debug_quote(text_) + ")";
  }
  return {};
}

PelorusError UsbmuxdError::error(Kind kind, std::string text) {
  return PelorusError::wrap(PelorusError::Kind::Usbmuxd, std::make_shared<UsbmuxdError>(kind, std::move(text)));
}

}  // namespace pelorus::usbmuxd
