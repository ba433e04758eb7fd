/*
 * Builds a host's identity, derives the tag that goes into its TXT records, and checks a tag
 * received in that form. Advertising and validation share `compute_auth_tag`, so a record verifies
 * only against the same key and identifier that produced it.
 */
#include "remote_pairing/pairable_host_info.hpp"

#include "core/base64.hpp"
#include "crypto/crypto.hpp"

namespace pelorus::remote_pairing {

PairableHostInfo PairableHostInfo::generate(std::string name, std::string model, crypto::RandomSource& random) {
  PairableHostInfo info;
  info.name = std::move(name);
  info.model = std::move(model);
  random.fill(info.alt_irk);
  return info;
}

std::vector<std::pair<std::string, std::string>> mdns_txt_records(const PairableHostInfo& info,
                                                                  std::string_view identifier) {
  // The tag covers the very identifier published beside it; a different string in either place
  // would fail validation.
  AuthTag tag = compute_auth_tag(info.alt_irk, as_bytes(identifier));
  return {
      {"name", info.name},
      {"identifier", std::string(identifier)},
      {"authTag", base64_encode(tag)},
      {"model", info.model},
      {"flags", "1"},
      {"ver", std::to_string(info.wire_protocol_version)},
      {"minVer", "17"},
  };
}

AuthTag compute_auth_tag(ByteView key, ByteView message) {
  std::uint64_t h = crypto::siphash24(key, message);
  AuthTag tag;
  // Shifts go 40, 32, ... 0, dropping the top 16 bits of the hash.
  for (std::size_t i = 0; i < kAuthTagSize; ++i) tag[i] = static_cast<std::uint8_t>(h >> (40 - 8 * i));
  return tag;
}

bool validate_auth_tag(ByteView key, ByteView message, std::string_view advertised_tag) {
  // Key length is settled before hashing, so a wrong size yields false.
  if (key.size() != 16) return false;
  std::optional<Bytes> tag = base64_decode(advertised_tag);
  // Undecodable text and wrong lengths stop here, leaving two six-byte values to compare.
  if (!tag || tag->size() != kAuthTagSize) return false;
  AuthTag expected = compute_auth_tag(key, message);
  return crypto::constant_time_equal(*tag, expected);
}

}  // namespace pelorus::remote_pairing
