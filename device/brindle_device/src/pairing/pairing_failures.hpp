// How a pairing attempt fails, and the texts a pairing exchange ends with: why a phone was let go
// before any code was shown, and how the accept ended once one was.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "brindle_device.h"

namespace brindle_device::pairing {

// The failure of one pairing attempt; incomplete for the failures after a code was shown.
struct NotPaired {
  NotPaired(std::string text, bool incomplete = false) : text(std::move(text)), incomplete(incomplete) {}
  std::string text;
  bool incomplete;
};

inline constexpr const char* kRefused = "the pairing was refused on the device";
inline constexpr const char* kWrongCode = BR_WRONG_CODE;
inline constexpr const char* kCodeTimedOut = "the code wasn't entered in time";

// For the note of an exchange that ended before a code was shown.
std::string before_code(std::exception_ptr error);
// The accept's failure when the exchange ended after a code was shown.
NotPaired after_code(std::exception_ptr error);

}  // namespace brindle_device::pairing
