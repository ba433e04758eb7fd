// New random identifiers.
#pragma once

#include <string>

namespace valtric::base {

// A new random (version 4) UUID in upper-case hyphenated text.
std::string freshUUID();

}  // namespace valtric::base
