// How a device's "Error" reply becomes the library's error.
#pragma once

#include <optional>
#include <string_view>

#include "core/pelorus_error.hpp"
#include "plist/value.hpp"

namespace pelorus {

// The variant that a device's error name stands for, given the whole reply; nothing when the
// name is not one the library knows.
std::optional<PelorusError> from_device_error_type(std::string_view error, const plist::Dictionary& reply);

// The "Error" mapping of read_plist on a reply already read: throws the error the reply reports.
void raise_device_error(const plist::Dictionary& reply);

}  // namespace pelorus
