#include "proxy/dial.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "failure.hpp"
#include "proxy/proxy.hpp"

namespace brindle_device::proxy {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr Seconds kThroughLimit{20};
// How often a dial looks whether its proxy connection is ready.
constexpr auto kLook = 5ms;

asio::awaitable<std::vector<tcp::endpoint>> resolve(const std::string& host, std::uint16_t port) {
  std::error_code error;
  const asio::ip::address literal = asio::ip::make_address(host, error);
  if (!error) co_return std::vector<tcp::endpoint>{{literal, port}};
  tcp::resolver resolver(co_await asio::this_coro::executor);
  const auto results = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                       asio::redirect_error(asio::use_awaitable, error));
  if (error) throw Failure(error.message());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  co_return endpoints;
}

asio::awaitable<std::unique_ptr<pelorus::TcpStream>> direct(const std::string& host, std::uint16_t port) {
  const std::vector<tcp::endpoint> endpoints = co_await resolve(host, port);
  if (endpoints.empty()) throw Failure("could not resolve to any address");
  std::error_code last;
  for (const tcp::endpoint& endpoint : endpoints) {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, last));
    if (!last) co_return std::make_unique<pelorus::TcpStream>(std::move(socket));
    // A dial that its caller's time limit cancelled tries no further address.
    if (last == asio::error::operation_aborted) break;
  }
  throw Failure(last.message());
}

// The blocking proxy connection's outcome, shared with the thread that makes it: a dial that its
// caller gave up on leaves it to that thread, and the socket is closed when both are done.
struct Pending {
  std::mutex mutex;
  std::optional<Connected> outcome;
  ~Pending() {
    if (outcome && outcome->index() == 0) ::close(std::get<0>(*outcome));
  }
  std::optional<Connected> take() {
    std::lock_guard lock(mutex);
    return std::exchange(outcome, std::nullopt);
  }
};

asio::awaitable<Connected> on_own_thread(const Proxy& proxy, const std::string& host, std::uint16_t port,
                                         Seconds limit) {
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([pending, proxy, host, port, limit] {
      Connected outcome = through(proxy, host, port, limit);
      std::lock_guard lock(pending->mutex);
      pending->outcome = std::move(outcome);
    }).detach();
  } catch (const std::system_error& e) {
    throw Failure(e.what());
  }
  asio::steady_timer look(co_await asio::this_coro::executor);
  for (;;) {
    if (std::optional<Connected> outcome = pending->take()) co_return std::move(*outcome);
    look.expires_after(kLook);
    co_await look.async_wait(asio::use_awaitable);
  }
}

tcp::socket adopted(int fd, const asio::any_io_executor& executor) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  std::error_code error;
  tcp::socket socket(executor);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
    error = std::error_code(errno, std::system_category());
  else
    socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, error);
  if (!error) socket.non_blocking(true, error);
  if (error) {
    if (!socket.is_open()) ::close(fd);
    throw Failure(error.message());
  }
  return socket;
}

}  // namespace

asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial_through(const Proxy& proxy, std::string host,
                                                                  std::uint16_t port, Seconds limit) {
  Connected outcome = co_await on_own_thread(proxy, host, port, limit);
  if (auto* failed = std::get_if<std::string>(&outcome)) throw Failure(*failed);
  tcp::socket socket = adopted(std::get<int>(outcome), co_await asio::this_coro::executor);
  co_return std::make_unique<pelorus::TcpStream>(std::move(socket));
}

asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial(std::string host, std::uint16_t port) {
  if (const std::optional<Proxy> proxy = named()) co_return co_await dial_through(*proxy, host, port, kThroughLimit);
  co_return co_await direct(host, port);
}

}  // namespace brindle_device::proxy
