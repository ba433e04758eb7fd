// The element a focus event of the accessibility inspector names: a keyed archive, read as one.
#include "elements/elements_element.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "keyed_archive/keyed_archive_error.hpp"
#include "refusal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse<keyed_archive::KeyedArchiveError, plist::Error>([&] {
    const plist::Value value = keyed_archive::unarchive(valtric::fuzz::input(data, size));
    const brindle_device::elements::Element::Read read = brindle_device::elements::Element::of(value);
    (void)read.element.json();
  });
  return 0;
}
