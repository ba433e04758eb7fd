// The file form of a lockdown pairing record: a property-list dictionary whose keys and
// certificates are PEM texts.
#pragma once

#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::lockdown {

struct RawPairingFile {
  Bytes device_certificate;  // PEM text
  Bytes host_private_key;    // PEM text
  Bytes host_certificate;    // PEM text
  Bytes root_private_key;    // PEM text
  Bytes root_certificate;    // PEM text
  std::string system_buid;
  std::string host_id;
  std::optional<Bytes> escrow_bag;
  std::string wifi_mac_address;
  std::optional<std::string> udid;

  // The ten keys with their types (EscrowBag and UDID may be missing; other keys are ignored).
  // Plist: "invalid type: ..., expected struct RawPairingFile", "missing field `HostID`", ...
  static RawPairingFile from_value(const plist::Value& value);
  // The keys in the file's order; the absent optional keys left out.
  plist::Dictionary to_dictionary() const;
};

}  // namespace pelorus::lockdown
