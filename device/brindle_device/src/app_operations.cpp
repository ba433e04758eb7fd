#include "app_operations.hpp"

namespace brindle_device {

// Filled by the app launch and package family.
AppOperations& app_operations() {
  static AppOperations operations{
      [](Operation&, const std::string&) { return unavailable_operation<std::string>("launch"); },
      [](Operation&, const std::string&) { return unavailable_operation<std::string>("activation"); },
      [](Operation&, const std::string&, const std::optional<std::string>&) {
        return unavailable_operation<std::string>("install");
      },
      [](const std::string&) -> PackageCheck { unavailable("package check"); },
  };
  return operations;
}

}  // namespace brindle_device
