#include "watch_operations.hpp"

namespace brindle_device {

// Filled by the live screen watch family.
WatchOperations& watch_operations() {
  static WatchOperations operations{
      [](Operation&) { return unavailable_operation<std::unique_ptr<WatchReader>>("live screen watch"); },
  };
  return operations;
}

}  // namespace brindle_device
