/*
 * Keeps one table of watch operations for the process, built on first use.
 */
#include "watch_operations.hpp"

#include "watch/watch.hpp"

namespace brindle_device {

WatchOperations& watch_operations() {
  static WatchOperations operations{
      [](Operation& op) { return watch::start(op, true); },
  };
  return operations;
}

}  // namespace brindle_device
