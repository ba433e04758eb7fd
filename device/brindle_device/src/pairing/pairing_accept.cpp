#include "pairing/pairing_accept.hpp"

#include <asio/ip/v6_only.hpp>

namespace brindle_device::pairing {

using namespace frame;

namespace {

// "a.b.c.d:port", or "[v6]:port" with the scope when it is not 0.
std::string socket_text(const asio::ip::tcp::endpoint& local) {
  const std::string port = ":" + std::to_string(local.port());
  if (local.address().is_v4()) return local.address().to_string() + port;
  asio::ip::address_v6 v6 = local.address().to_v6();
  const unsigned long scope = v6.scope_id();
  v6.scope_id(0);
  return "[" + v6.to_string() + (scope != 0 ? "%" + std::to_string(scope) : std::string()) + "]" + port;
}

}  // namespace

std::string takes(const asio::ip::tcp::acceptor& acceptor) {
  std::error_code error;
  const asio::ip::tcp::endpoint local = acceptor.local_endpoint(error);
  if (error) return "listening";
  if (!local.address().is_unspecified()) return "listening on " + socket_text(local);
  std::string reach = "IPv4 alone";
  if (local.address().is_v6()) {
    asio::ip::v6_only only;
    acceptor.get_option(only, error);
    reach = error ? "IPv6" : only.value() ? "IPv6 alone" : "IPv4 and IPv6";
  }
  return "listening on port " + std::to_string(local.port()) + " (" + reach + ")";
}

asio::awaitable<AcceptEnd> accept_pairing(asio::ip::tcp::acceptor& acceptor,
                                          const std::optional<asio::ip::address>& only, const AcceptContext& context) {
  context.note(takes(acceptor));
  Arrivals arrivals(acceptor, only, context.note, context.limits.slice, context.limits.no_code);
  std::optional<AcceptEnd> end;
  while (!end) {
    if (context.cancelled) {
      end = NotPaired("cancelled");
    } else if (std::optional<Arrival> next = arrivals.pop_spoken()) {
      end = co_await serve(std::move(*next), arrivals, context);
    } else if (auto give_up = co_await arrivals.take(context.limits.slice, false)) {
      end = NotPaired(*give_up);
    }
  }
  // Connections that came meanwhile are listed among those never heard.
  if (std::holds_alternative<NotPaired>(*end)) co_await arrivals.take(PairingClock::duration::zero(), true);
  arrivals.left();
  co_return std::move(*end);
}

}  // namespace brindle_device::pairing
