// The companion's update feed, an appcast fetched from the update server.
#include <string_view>

#include "base/failure.hpp"
#include "companion/update/appcast.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using valtric::companion::update::Appcast;
  try {
    const auto items = Appcast::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)Appcast::newest(items, "1.1.0", "26.0");
  } catch (const valtric::base::Failure&) {
  }
  return 0;
}
