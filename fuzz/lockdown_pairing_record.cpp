// The lockdown pairing record file (a property list of certificates, keys and identifiers).
#include "lockdown/pairing_file.hpp"
#include "refusal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse([&] {
    const lockdown::PairingFile record = lockdown::PairingFile::from_bytes(valtric::fuzz::input(data, size));
    (void)record.debug();
    (void)record.serialize();
  });
  return 0;
}
