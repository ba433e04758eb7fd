// The device's one display stream, kept in its Link while open (the display-stream family fills in
// what it holds).
#pragma once

#include <cstdint>
#include <optional>

namespace brindle_device {

struct Stream {
  // Where the phone takes RTCP feedback, once known.
  std::optional<std::uint16_t> feedback_port;
};

}  // namespace brindle_device
