/*
 * Turns the TLV entries of a pair-setup reply into a `PeerDevice`. The Info fragments are joined,
 * decoded from OPACK and read as a dictionary, whose fields are then checked one by one. A problem
 * found at any of these steps is thrown as an unexpected-response error naming what was wrong.
 */
#include "remote_pairing/peer_device.hpp"

#include "core/pelorus_error.hpp"
#include "remote_pairing/opack.hpp"

namespace pelorus::remote_pairing {

using tlv::PairingDataComponentType;

PeerDevice parse_peer_device_from_tlv(std::span<const tlv::TLV8Entry> entries) {
  // An error entry takes precedence: it is reported even when Info is present or missing as well.
  if (tlv::find(entries, PairingDataComponentType::ErrorResponse))
    throw PelorusError::unexpected_response("TLV error response in pair record save");
  if (!tlv::find(entries, PairingDataComponentType::Info))
    throw PelorusError::unexpected_response("missing info payload in pair record response");
  // A TLV8 entry carries at most 255 bytes, so a longer payload arrives in several Info entries
  // and can be decoded only once joined.
  Bytes joined = tlv::collect_component_data(entries, PairingDataComponentType::Info);
  plist::Value info;
  // Decoder failures are rewrapped here, so callers handle one error type and still see the
  // decoder's text.
  try {
    info = opack::opack_to_plist(joined);
  } catch (const opack::OpackError& e) {
    throw PelorusError::unexpected_response(
        std::string("failed to parse OPACK info payload from pair record response: ") + e.what());
  }
  // `dict` points into `info`, which must outlive its use.
  const plist::Dictionary* dict = info.as_dictionary();
  if (!dict) throw PelorusError::unexpected_response("info OPACK payload is not a dictionary");
  return try_from_info_dictionary(*dict);
}

PeerDevice try_from_info_dictionary(const plist::Dictionary& info) {
  const Bytes* alt_irk = info.get_data("altIRK");
  if (!alt_irk) throw PelorusError::unexpected_response("missing data field `altIRK` in peer device info");
  // The key must be checked before it is stored, as `PeerDevice` promises 16 bytes but its type
  // doesn't enforce it.
  if (alt_irk->size() != kAltIrkSize)
    throw PelorusError::unexpected_response("invalid altIRK length in peer device info: expected 16 bytes, got " +
                                            std::to_string(alt_irk->size()));
  PeerDevice peer;
  peer.alt_irk = *alt_irk;
  peer.account_id = required_string_field(info, "accountID");
  peer.model = required_string_field(info, "model");
  peer.name = required_string_field(info, "name");
  peer.udid = required_string_field(info, "remotepairing_udid");
  return peer;
}

std::string required_string_field(const plist::Dictionary& info, std::string_view key) {
  const std::string* value = info.get_string(key);
  // A null result covers both an absent key and a value of another type, such as a number.
  if (!value)
    throw PelorusError::unexpected_response("missing string field `" + std::string(key) + "` in peer device info");
  return *value;
}

}  // namespace pelorus::remote_pairing
