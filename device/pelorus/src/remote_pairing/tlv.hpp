// TLV8: one-byte type, one-byte length, value; longer values as
// consecutive records of one type.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelorus::remote_pairing::tlv {

enum class PairingDataComponentType : std::uint8_t {
  Method = 0,
  Identifier = 1,
  Salt = 2,
  PublicKey = 3,
  Proof = 4,
  EncryptedData = 5,
  State = 6,
  ErrorResponse = 7,
  RetryDelay = 8,
  Certificate = 9,
  Signature = 10,
  Permissions = 11,
  FragmentData = 12,
  FragmentLast = 13,
  SessionId = 14,
  Ttl = 15,
  ExtraData = 16,
  Info = 17,
  Acl = 18,
  Flags = 19,
  ValidationData = 20,
  MfiAuthToken = 21,
  MfiProductType = 22,
  SerialNumber = 23,
  MfiAuthTokenUuid = 24,
  AppFlags = 25,
  OwnershipProof = 26,
  SetupCodeType = 27,
  ProductionData = 28,
  AppInfo = 29,
  Separator = 255,
};

// The type's name, as its debug form shows it.
const char* name(PairingDataComponentType type);

struct TLV8Entry {
  std::vector<std::uint8_t> value;
  PairingDataComponentType tlv_type;

  bool operator==(const TLV8Entry&) const = default;
};

// `TLV8Entry { tlv_type: State, value: [1] }`
std::string debug(const TLV8Entry& entry);
std::string debug(std::span<const TLV8Entry> entries);
// The form for log events: each entry's type and the length of its value, never the value.
std::string render_for_log(std::span<const TLV8Entry> entries);

// Writes each entry as one record; values must be at most 255 bytes.
std::vector<std::uint8_t> serialize_tlv8(std::span<const TLV8Entry> entries);

// Throws PelorusError (RemotePairing: MalformedTlv, UnknownTlv). A lone
// trailing byte is ignored; fragments are not joined.
std::vector<TLV8Entry> deserialize_tlv8(std::span<const std::uint8_t> bytes);

// The values of every entry of `type`, joined in order.
std::vector<std::uint8_t> collect_component_data(std::span<const TLV8Entry> entries, PairingDataComponentType type);

// The first entry of `type`, or nullptr.
const TLV8Entry* find(std::span<const TLV8Entry> entries, PairingDataComponentType type);
// Whether some entry is of `type`.
inline bool contains_component(std::span<const TLV8Entry> entries, PairingDataComponentType type) {
  return find(entries, type) != nullptr;
}

}  // namespace pelorus::remote_pairing::tlv
