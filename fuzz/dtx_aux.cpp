// The aux block of a DTX message: typed values, primitive dictionaries and archived values.
#include "refusal.hpp"
#include "services/dvt/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus::services::dvt::message;
  valtric::fuzz::decode_or_refuse([&] {
    const Aux aux = Aux::from_bytes(valtric::fuzz::input(data, size));
    (void)aux.debug();
  });
  return 0;
}
