// The lenient reader of the keyed archives instrument channels reply with.
#include "refusal.hpp"
#include "services/dvt/archived_objects.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse(
      [&] { (void)plist::debug(services::dvt::decode_nka_int_keys(valtric::fuzz::input(data, size))); });
  return 0;
}
