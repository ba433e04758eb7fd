// What the app family (launch and activation; packages and installation) runs: the device
// operations inside the call frame, and the package checks that need no device.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "call_frame.hpp"
#include "install_check.hpp"

namespace brindle_device {

struct AppOperations {
  // Each gives the members of its success reply, each starting with a comma (or none).
  std::function<asio::awaitable<std::string>(Operation&, const std::string& bundle)> launch;
  std::function<asio::awaitable<std::string>(Operation&, const std::string& bundle)> activate;
  // `bundle` is what checking the package found in it.
  std::function<asio::awaitable<std::string>(Operation&, const std::string& path,
                                             const std::optional<std::string>& bundle)>
      install;
  // Plain work on the calling thread; failures are OperationFailure.
  std::function<PackageCheck(const std::string& path)> check;
};

AppOperations& app_operations();

}  // namespace brindle_device
