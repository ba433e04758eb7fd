// Turning the executable URL the phone reports for a process into a file path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindle_device::apps {

// The path of a "file://" URL, percent-decoded; nothing for any other URL, for a "%" not followed
// by two hexadecimal digits (one leading plus sign among them is taken as a sign), or when the
// decoded bytes are not UTF-8.
std::optional<std::string> file_path(std::string_view url);

}  // namespace brindle_device::apps
