// How big a package is and how long installing it may take.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace brindle_device::apps {

inline constexpr std::uint64_t kMiB = 1'048'576;
// An installation may take this long, plus the same again per whole MiB of the package.
inline constexpr std::chrono::seconds kInstallBase{300};
inline constexpr std::chrono::seconds kInstallPerMiB{15};

struct Estimates {
  std::uint64_t megabytes = 0;
  std::uint64_t seconds = 0;
};

// A folder: the lengths of the regular files beneath it (links are not followed and count 0, as
// does anything unreadable). Anything else: the length of the file it names, 0 when unreadable.
std::uint64_t package_size(const std::string& path);

// Whole MiB of the size, and the installation's time limit in seconds.
Estimates estimates_of(std::uint64_t size);
Estimates install_given(const std::string& path);

}  // namespace brindle_device::apps
