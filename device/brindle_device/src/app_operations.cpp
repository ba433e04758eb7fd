#include "app_operations.hpp"

namespace brindle_device {

// Filled by the app launch and package family.
AppOperations& app_operations() {
  static AppOperations operations{
      [](Operation&, const std::string&) { return unavailable_operation<std::string>("launching apps"); },
      [](Operation&, const std::string&) { return unavailable_operation<std::string>("activating apps"); },
      [](Operation&, const std::string&, const std::optional<std::string>&) {
        return unavailable_operation<std::string>("installing apps");
      },
      [](const std::string&) -> PackageCheck { unavailable("checking app packages"); },
  };
  return operations;
}

}  // namespace brindle_device
