// The pairable host's serial number and hardware address, made from its identifier so that the
// same host text presents the same identity on every run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindle_device::pairing {

struct HostIdentity {
  std::string serial_number;        // 12 upper-case hexadecimal digits
  std::array<std::uint8_t, 6> mac;  // locally administered, unicast
};

// From the identifier's hexadecimal digits: the first 12 are the serial number, the next 12 the
// hardware address; missing digits count as 0.
HostIdentity host_identity(std::string_view identifier);

}  // namespace brindle_device::pairing
