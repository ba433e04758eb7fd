// SpringBoard's services through their RSD shim: the interface orientation.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

#include "connection/pelorus.hpp"
#include "plist/value.hpp"

namespace pelorus::services::springboard {

// The orientation of a reply: its "interfaceOrientation", 0 for a value above 4;
// UnexpectedResponse "missing interfaceOrientation in response" without one.
std::uint8_t interface_orientation_of(const plist::Dictionary& reply);

class SpringBoardServicesClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.springboardservices.shim.remote";

  // On a service connection that has done its RSD check-in.
  explicit SpringBoardServicesClient(Pelorus connection) : connection_(std::move(connection)) {}

  asio::awaitable<std::uint8_t> get_interface_orientation();

 private:
  Pelorus connection_;
};

}  // namespace pelorus::services::springboard
