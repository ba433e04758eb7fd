// Picking the human sentence out of an error text that embeds a printed Apple error object.
#pragma once

#include <string>
#include <string_view>

namespace brindle_device::frame {

// The description an error text carries (its NSLocalizedDescription or NSDebugDescription, or the
// longest sentence of an archived error in a printed data list), behind the text's short label;
// the text unchanged when it carries none.
std::string readable(std::string_view error);

// The error's label (the part before its first ": ", when at most 24 bytes and without "("), then
// ": " and the description; the description alone when the error has no such label.
std::string with_what(std::string_view error, std::string_view description);

}  // namespace brindle_device::frame
