/*
 * Sizes a package on disk, a folder by walking it and anything else by its own length, and turns
 * the whole MiB of that size into a time limit.
 */
#include "apps/install_estimates.hpp"

#include <filesystem>
#include <system_error>

namespace brindle_device::apps {
namespace fs = std::filesystem;

namespace {

std::uint64_t folder_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // is_regular_file looks through a link at its target, so the second test is what keeps a link
    // to a file out of the total.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const std::uintmax_t length = it->file_size(entry_ec);
    if (!entry_ec) total += length;
  }
  return total;
}

}  // namespace

std::uint64_t package_size(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return folder_size(path);
  const std::uintmax_t length = fs::file_size(path, ec);
  // On an error file_size returns the largest uintmax_t, so the error code has to be asked before
  // the length is used.
  return ec ? 0 : length;
}

Estimates estimates_of(std::uint64_t size) {
  const std::uint64_t megabytes = size / kMiB;
  return {megabytes, megabytes * kInstallPerMiB.count() + kInstallBase.count()};
}

Estimates install_given(const std::string& path) { return estimates_of(package_size(path)); }

}  // namespace brindle_device::apps
