// Property lists of any encoding (XML, binary), and what a read value is turned into again.
#include "plist/codec.hpp"
#include "refusal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse<plist::Error>([&] {
    const plist::Value value = plist::from_bytes(valtric::fuzz::input(data, size));
    (void)plist::debug(value);
    (void)plist::render_for_log(value);
    const Bytes binary = plist::to_binary(value);
    if (!(plist::from_bytes(binary) == value) && value == value) __builtin_trap();
    (void)plist::to_xml(value);
  });
  return 0;
}
