#include "elements_operations.hpp"

#include "elements_walk.hpp"
#include "service_ports.hpp"

namespace brindle_device {
namespace {

asio::awaitable<Elements> walk(Operation& op, Clock::time_point start, std::uint32_t limit) {
  const std::unique_ptr<pelorus::provider::RsdProvider> ports = service_ports()(op.link);
  co_return co_await elements(op, *ports, start, limit);
}

}  // namespace

ElementsOperations& elements_operations() {
  static ElementsOperations operations{walk};
  return operations;
}

}  // namespace brindle_device
