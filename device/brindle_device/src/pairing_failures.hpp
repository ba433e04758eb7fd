// The texts a pairing exchange ends with: why a phone was let go before any code was shown, and
// how the accept ended once one was.
#pragma once

#include <exception>
#include <string>

#include "pairing_operations.hpp"

namespace brindle_device {

inline constexpr const char* kRefused = "the pairing was refused on the device";
inline constexpr const char* kWrongCode = "the code entered on the device wasn't the one shown";
inline constexpr const char* kCodeTimedOut = "the code wasn't entered in time";

// For the note of an exchange that ended before a code was shown.
std::string before_code(std::exception_ptr error);
// The accept's failure when the exchange ended after a code was shown.
NotPaired after_code(std::exception_ptr error);

}  // namespace brindle_device
