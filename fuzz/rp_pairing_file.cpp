// The RemotePairing pairing file of the host's identity.
#include "refusal.hpp"
#include "remote_pairing/rp_pairing_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse([&] {
    const auto file = remote_pairing::RpPairingFile::from_bytes(valtric::fuzz::input(data, size));
    (void)file.debug();
    (void)file.to_bytes();
  });
  return 0;
}
