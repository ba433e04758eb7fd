// The Mac's identity as a pairable host, and the Bonjour TXT records that
// advertise it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "crypto/random.hpp"

namespace pelorus::remote_pairing {

inline constexpr std::size_t kAuthTagSize = 6;
using AuthTag = std::array<std::uint8_t, kAuthTagSize>;

struct PairableHostInfo {
  std::string name = "pelorus-rs";
  std::string model = "Mac17,7";
  std::string udid;
  std::string identifier;
  std::string serial_number = "AAAAAAAAAAAA";
  std::array<std::uint8_t, 16> alt_irk{};
  std::array<std::uint8_t, 6> mac{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  bool allows_pinless_pairing = false;
  std::uint8_t wire_protocol_version = 26;

  // The defaults with `name`, `model` and a random alt IRK.
  static PairableHostInfo generate(std::string name, std::string model,
                                   crypto::RandomSource& random = crypto::system_random());
};

// "name", "identifier", "authTag", "model", "flags", "ver", "minVer", in this order.
std::vector<std::pair<std::string, std::string>> mdns_txt_records(const PairableHostInfo& info,
                                                                  std::string_view identifier);

// The low 48 bits of SipHash-2-4(key, message), most significant byte first.
AuthTag compute_auth_tag(ByteView key, ByteView message);

// True only for a 16-byte key and canonical Base64 of exactly the computed tag.
bool validate_auth_tag(ByteView key, ByteView message, std::string_view advertised_tag);

}  // namespace pelorus::remote_pairing
