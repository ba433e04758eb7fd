// Kept for callers outside the program's roads: nothing in the program calls it.
// The names of Darwin's (macOS and iOS) error numbers, for readable socket errors from the phone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorus::darwin_errno {

// "ECONNREFUSED" for 61; nothing for a number outside 1 to 107.
std::optional<std::string_view> errno_name(std::int64_t number);
// "ECONNREFUSED (61)", or "errno 200" for a number the table does not hold.
std::string describe_errno(std::int64_t number);

}  // namespace pelorus::darwin_errno
