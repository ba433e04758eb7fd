// The stop condition of a device: the caller's stop byte, or the whole process ending.
#pragma once

#include <cstdint>
#include <string_view>

#include "brindle_device.h"

namespace brindle_device::frame {

inline constexpr std::string_view kStopped =
    BR_STOPPED " told to stop where it was (the device was switched off or let go of, or whoever asked left)";

// The process is ending: every stop check is raised from now on (set only by stop_streams).
void set_ending();
bool ending();

// The stop byte is shared without a lock: single one-byte loads and stores, relaxed.
inline std::uint8_t load_flag(const std::uint8_t* byte) { return __atomic_load_n(byte, __ATOMIC_RELAXED); }
inline void store_flag(std::uint8_t* byte, std::uint8_t value) { __atomic_store_n(byte, value, __ATOMIC_RELAXED); }

class Stop {
 public:
  explicit Stop(const std::uint8_t* byte) : byte_(byte) {}
  bool raised() const { return ending() || (byte_ && load_flag(byte_) != 0); }

 private:
  const std::uint8_t* byte_;
};

}  // namespace brindle_device::frame
