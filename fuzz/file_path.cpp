// The executable URLs the phone reports for its processes, turned into file paths.
#include <cstdlib>
#include <string_view>

#include "core/utf8.hpp"
#include "apps/file_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> path = brindle_device::apps::file_path(url);
  // A path is never longer than its URL and always UTF-8.
  if (path && (path->size() > url.size() || !pelorus::valid_utf8(*path))) std::abort();
  return 0;
}
