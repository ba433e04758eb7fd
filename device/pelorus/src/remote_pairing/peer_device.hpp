// A phone's description, read from the OPACK "Info" of pair-setup.
#pragma once

#include <span>
#include <string>

#include "core/bytes.hpp"
#include "plist/value.hpp"
#include "remote_pairing/tlv.hpp"

namespace pelorus::remote_pairing {

inline constexpr std::size_t kAltIrkSize = 16;

struct PeerDevice {
  Bytes alt_irk;  // 16 bytes
  std::string account_id;
  std::string model;
  std::string name;
  std::string udid;

  bool operator==(const PeerDevice&) const = default;
};

// From the inner TLV8 of pair-setup M5. PelorusError (UnexpectedResponse).
PeerDevice parse_peer_device_from_tlv(std::span<const tlv::TLV8Entry> entries);
PeerDevice try_from_info_dictionary(const plist::Dictionary& info);
std::string required_string_field(const plist::Dictionary& info, std::string_view key);

}  // namespace pelorus::remote_pairing
