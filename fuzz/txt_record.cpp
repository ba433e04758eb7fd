// A phone's DNS-SD TXT record as discovery reads it: its entries, the Base64 texts among them,
// and whether it announces the holder of an identity key (its "identifier" and "authTag").
#include <array>
#include <string>

#include "base/base64.hpp"
#include "phone/device/br_api.hpp"
#include "phone/nearby/nearby_discovery.hpp"
#include "platform/dnssd/txt_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valtric;
  const auto txt = platform::dnssd::txtDictionary(platform::dnssd::Bytes(data, data + size));
  for (const auto& [key, value] : txt) {
    if (key.empty() || key.find('=') != std::string::npos) __builtin_trap();
    // Base64 is read canonically: what decodes encodes back to the same text.
    const std::string text(value.begin(), value.end());
    if (const auto bytes = base::base64Decode(text); bytes && base::base64Encode(*bytes) != text) __builtin_trap();
  }
  static const base::Bytes key(16, 0x5C);
  (void)phone::nearby::NearbyDiscovery::recognizes(txt, key, *phone::device::BrApi::library());
  return 0;
}
