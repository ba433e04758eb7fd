// The host's lockdown pairing record, as usbmuxd keeps it for a device that trusts the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "lockdown/raw_pairing_file.hpp"
#include "plist/value.hpp"

namespace pelorus::lockdown {

struct PairingFile {
  Bytes device_certificate;  // DER
  Bytes host_private_key;    // PEM text, as stored
  Bytes host_certificate;    // DER
  Bytes root_private_key;    // PEM text, as stored
  Bytes root_certificate;    // DER
  std::string system_buid;
  std::string host_id;
  std::optional<Bytes> escrow_bag;
  std::string wifi_mac_address;
  std::optional<std::string> udid;

  // A property list of any encoding. Every failure is UnexpectedResponse; details go to the log.
  static PairingFile from_bytes(ByteView bytes);
  // An already read property list: Plist when it is not the file form, UnexpectedResponse (with a
  // warning naming why) when a certificate in it cannot be read.
  static PairingFile from_value(const plist::Value& value);
  // The file form's PEM texts turned into DER certificates; UnexpectedResponse as for from_value.
  static PairingFile from_raw(RawPairingFile raw);

  // The file form: certificates and keys as PEM texts (texts that already are PEM stay as they are).
  RawPairingFile to_raw() const;
  // The file: the file form as an XML property list. Plist when it cannot be written.
  Bytes serialize() const;

  // Names the device and identifiers, never the keys.
  std::string debug() const;
};

// PEM text with `label`: unchanged when it already is PEM, rewrapped when it is bare Base64,
// Base64-encoded when it is raw DER.
Bytes ensure_pem_headers(ByteView bytes, std::string_view label);

}  // namespace pelorus::lockdown
