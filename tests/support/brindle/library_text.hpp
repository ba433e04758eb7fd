// Texts the device control library hands out, taken over by the test.
#pragma once

#include <string>

#include "brindle_device.h"

namespace brindle_device::testing {

// A text the library handed out, as a std::string ("<null>" for null), freed.
inline std::string take(char* text) {
  if (!text) return "<null>";
  std::string out(text);
  br_string_free(text);
  return out;
}

}  // namespace brindle_device::testing
