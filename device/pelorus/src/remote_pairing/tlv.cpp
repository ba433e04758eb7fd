/*
 * Converts between TLV8 bytes and lists of entries and renders entries as text. Writing splits a
 * long value into several records, but reading returns each record as an entry of its own, so a
 * caller that expects a long value joins the pieces again with `collect_component_data`. The two
 * text forms differ in what they reveal: `debug` prints the value bytes, `render_for_log` only
 * their number.
 */
#include "remote_pairing/tlv.hpp"

#include <algorithm>

#include "remote_pairing/remote_pairing_error.hpp"

namespace pelorus::remote_pairing::tlv {
namespace {

constexpr std::size_t kMaxRecordValue = 255;

// Accepts 0 to 29 and 255, the codes the enum defines. A new type has to be added to the enum,
// here and to the table in `name`, or decoding rejects it.
bool is_known(std::uint8_t code) { return code < 30 || code == 255; }

}  // namespace

const char* name(PairingDataComponentType type) {
  // Indexed by the type code, so the order must follow the enum from 0 to 29 without gaps.
  static constexpr const char* kNames[] = {"Method",
                                           "Identifier",
                                           "Salt",
                                           "PublicKey",
                                           "Proof",
                                           "EncryptedData",
                                           "State",
                                           "ErrorResponse",
                                           "RetryDelay",
                                           "Certificate",
                                           "Signature",
                                           "Permissions",
                                           "FragmentData",
                                           "FragmentLast",
                                           "SessionId",
                                           "Ttl",
                                           "ExtraData",
                                           "Info",
                                           "Acl",
                                           "Flags",
                                           "ValidationData",
                                           "MfiAuthToken",
                                           "MfiProductType",
                                           "SerialNumber",
                                           "MfiAuthTokenUuid",
                                           "AppFlags",
                                           "OwnershipProof",
                                           "SetupCodeType",
                                           "ProductionData",
                                           "AppInfo"};
  auto code = static_cast<std::uint8_t>(type);
  if (code == 255) return "Separator";
  // An enum value can be cast from any byte, so codes 30 to 254 are caught here instead of reading
  // past the table.
  return code < 30 ? kNames[code] : "Unknown";
}

std::string debug(const TLV8Entry& entry) {
  std::string out = "TLV8Entry { tlv_type: ";
  out += name(entry.tlv_type);
  out += ", value: [";
  for (std::size_t i = 0; i < entry.value.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(entry.value[i]);
  }
  out += "] }";
  return out;
}

std::string debug(std::span<const TLV8Entry> entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += debug(entries[i]);
  }
  return out + "]";
}

std::string render_for_log(std::span<const TLV8Entry> entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += name(entries[i].tlv_type);
    out += " (" + std::to_string(entries[i].value.size()) + " bytes)";
  }
  return out + "]";
}

std::vector<std::uint8_t> serialize_tlv8(std::span<const TLV8Entry> entries) {
  std::vector<std::uint8_t> out;
  for (const TLV8Entry& entry : entries) {
    // A value over 255 bytes goes out as consecutive fragments rather than
    // with a truncated length byte.
    std::size_t offset = 0;
    // The body runs at least once, so an empty value still produces a record: a Separator becomes
    // the two bytes FF 00.
    do {
      // A value of 300 bytes gives lengths 255 and then 45. One of exactly 255 gives a single
      // record, with no empty one after it.
      std::size_t len = std::min(kMaxRecordValue, entry.value.size() - offset);
      out.push_back(static_cast<std::uint8_t>(entry.tlv_type));
      out.push_back(static_cast<std::uint8_t>(len));
      out.insert(out.end(), entry.value.begin() + static_cast<std::ptrdiff_t>(offset),
                 entry.value.begin() + static_cast<std::ptrdiff_t>(offset + len));
      offset += len;
    } while (offset < entry.value.size());
  }
  return out;
}

std::vector<TLV8Entry> deserialize_tlv8(std::span<const std::uint8_t> bytes) {
  std::vector<TLV8Entry> entries;
  std::size_t p = 0;
  while (p + 2 <= bytes.size()) {
    std::uint8_t type = bytes[p];
    std::size_t len = bytes[p + 1];
    // The length is checked before the range is built, so no read goes past the input. One bad
    // record fails the whole call, and entries already decoded are dropped with it.
    if (p + 2 + len > bytes.size()) throw_error(RemotePairingError::malformed_tlv());
    if (!is_known(type)) throw_error(RemotePairingError::unknown_tlv(type));
    auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(p + 2);
    // The value is copied, so the entries don't depend on the input bytes once this returns.
    // Zero-length records are kept as entries with an empty value.
    entries.push_back(TLV8Entry{{begin, begin + static_cast<std::ptrdiff_t>(len)}, PairingDataComponentType{type}});
    p += 2 + len;
  }
  return entries;
}

// Matches by type alone, so records of the type are joined even when others stand between them. An
// absent type and one with only empty values both give an empty result.
std::vector<std::uint8_t> collect_component_data(std::span<const TLV8Entry> entries, PairingDataComponentType type) {
  std::vector<std::uint8_t> out;
  for (const TLV8Entry& entry : entries)
    if (entry.tlv_type == type) out.insert(out.end(), entry.value.begin(), entry.value.end());
  return out;
}

const TLV8Entry* find(std::span<const TLV8Entry> entries, PairingDataComponentType type) {
  auto it = std::find_if(entries.begin(), entries.end(), [type](const TLV8Entry& e) { return e.tlv_type == type; });
  // The pointer refers into the caller's entries and is valid only as long as they are. For a
  // split value it is the first fragment, not the whole.
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace pelorus::remote_pairing::tlv
