/*
 * Opens a TCP connection as a coroutine and hands it back as a stream that owns the socket. dial
 * asks named() at the start of the call: with a proxy the work goes to tunnel by way of
 * dial_through, without one the host is resolved and its addresses are tried in order. Failures on
 * both ways are thrown as OperationFailure. The direct way sets no time limit of its own, so a
 * caller that needs one has to wrap the call.
 */
#include "proxy/dial.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <vector>

#include "frame/operation_failure.hpp"
#include "proxy/proxy.hpp"
#include "proxy/tunnel.hpp"

namespace brindle_device::proxy {

using namespace frame;

namespace {

using asio::ip::tcp;
constexpr Seconds kThroughLimit{20};

asio::awaitable<std::vector<tcp::endpoint>> resolve(const std::string& host, std::uint16_t port) {
  std::error_code error;
  const asio::ip::address literal = asio::ip::make_address(host, error);
  if (!error) co_return std::vector<tcp::endpoint>{{literal, port}};
  tcp::resolver resolver(co_await asio::this_coro::executor);
  const auto results = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                       asio::redirect_error(asio::use_awaitable, error));
  if (error) throw OperationFailure(error.message());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return endpoints;
}

asio::awaitable<std::unique_ptr<pelorus::TcpStream>> direct(const std::string& host, std::uint16_t port) {
  const std::vector<tcp::endpoint> endpoints = co_await resolve(host, port);
  if (endpoints.empty()) throw OperationFailure("could not resolve to any address");
  // Overwritten by each attempt, so the throw after the loop carries the last one's text; the
  // check for an empty list ensures that there was one.
  std::error_code last;
  for (const tcp::endpoint& endpoint : endpoints) {
    // A new socket for each address, since one opened for IPv4 can't connect to an IPv6 endpoint;
    // a failed one closes as the iteration ends.
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, last));
    if (!last) co_return std::make_unique<pelorus::TcpStream>(std::move(socket));
    // A dial that its caller's time limit cancelled tries no further address.
    if (last == asio::error::operation_aborted) break;
  }
  throw OperationFailure(last.message());
}

}  // namespace

asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial_through(Proxy proxy, std::string host, std::uint16_t port,
                                                                  Seconds limit) {
  Tunnelled tunnelled = co_await tunnel(std::move(proxy), std::move(host), port, limit);
  // tunnel reports failure as a string in its result; here it becomes the exception that the
  // direct way also uses.
  if (auto* failed = std::get_if<std::string>(&tunnelled)) throw OperationFailure(*failed);
  co_return std::make_unique<pelorus::TcpStream>(std::move(std::get<tcp::socket>(tunnelled)));
}

asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial(std::string host, std::uint16_t port) {
  if (const std::optional<Proxy> proxy = named()) co_return co_await dial_through(*proxy, host, port, kThroughLimit);
  co_return co_await direct(host, port);
}

}  // namespace brindle_device::proxy
