// OPACK payloads of the pairing exchange.
#include "refusal.hpp"
#include "remote_pairing/opack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  // OpackError is listed because only PelorusError is accepted by default; an exception of another
  // type is rethrown as a finding.
  valtric::fuzz::decode_or_refuse<remote_pairing::opack::OpackError>([&] {
    const plist::Value value = remote_pairing::opack::opack_to_plist(valtric::fuzz::input(data, size));
    (void)plist::debug(value);
  });
  return 0;
}
