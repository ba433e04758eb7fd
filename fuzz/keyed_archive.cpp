// NSKeyedArchiver archives (a binary property list of objects and references).
#include "keyed_archive/keyed_archive.hpp"
#include "keyed_archive/keyed_archive_error.hpp"
#include "refusal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse<keyed_archive::KeyedArchiveError, plist::Error>([&] {
    const plist::Value value = keyed_archive::unarchive(valtric::fuzz::input(data, size));
    (void)plist::debug(value);
  });
  return 0;
}
