#include "services/springboard/springboard_services_client.hpp"

#include "core/pelorus_error.hpp"

namespace pelorus::services::springboard {

std::uint8_t interface_orientation_of(const plist::Dictionary& reply) {
  const std::optional<std::uint64_t> orientation = reply.get_unsigned("interfaceOrientation");
  if (!orientation) throw PelorusError::unexpected_response("missing interfaceOrientation in response");
  return *orientation <= 4 ? static_cast<std::uint8_t>(*orientation) : 0;
}

asio::awaitable<std::uint8_t> SpringBoardServicesClient::get_interface_orientation() {
  plist::Dictionary request;
  request.insert("command", plist::Value(std::string("getInterfaceOrientation")));
  co_await connection_.send_plist(request);
  const plist::Dictionary reply = co_await connection_.read_plist();
  co_return interface_orientation_of(reply);
}

}  // namespace pelorus::services::springboard
