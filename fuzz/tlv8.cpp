// TLV8 records of the pairing exchange.
#include "refusal.hpp"
#include "remote_pairing/tlv.hpp"

// Decodes the input once, then runs two text renderers and a collector over the same entries,
// dropping their results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus::remote_pairing;
  valtric::fuzz::decode_or_refuse([&] {
    // If this throws, the three calls below are skipped, so they see only decoded entries.
    const auto entries = tlv::deserialize_tlv8(valtric::fuzz::input(data, size));
    (void)tlv::debug(entries);
    (void)tlv::render_for_log(entries);
    (void)tlv::collect_component_data(entries, tlv::PairingDataComponentType::EncryptedData);
  });
  return 0;
}
