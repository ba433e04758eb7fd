/*
 * Gives blocking callers the coroutine exchanges: a call makes its own io_context, runs one tunnel
 * or connect on it in the calling thread, and takes the descriptor out of the Asio socket. What
 * the coroutine throws as a std::exception and what it returns as a failure both come back as text
 * in Connected. On success the caller owns the descriptor and has to close it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "proxy/proxy.hpp"
#include "proxy/tunnel.hpp"

namespace brindle_device::proxy {
namespace {

using asio::ip::tcp;

// Runs `work` on `io` until it ends: its value, or the text of what it threw.
template <class T>
std::variant<T, std::string> run(asio::io_context& io, asio::awaitable<T> work) {
  // Starts as a default-made T, so T needs a default constructor. The handler writes to it by
  // reference, which holds because io.run() returns only after the work has ended.
  std::variant<T, std::string> outcome;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr thrown, T value) {
    if (!thrown) {
      // Stored by index because T may itself be a variant holding a string, as Tunnelled is; index
      // 1 is kept for thrown texts.
      outcome.template emplace<0>(std::move(value));
      return;
    }
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      outcome = std::string(e.what());
    }
  });
  io.run();
  return outcome;
}

// The socket's descriptor for the caller, blocking again and without time limits; or the errno.
struct HandedOut {
  int fd = -1;
  int error = 0;
};

HandedOut handed_out(tcp::socket& socket) {
  std::error_code error;
  // From here the socket no longer closes the descriptor, so the failure path below has to.
  const int fd = socket.release(error);
  if (error) return {-1, error.value()};
  const int flags = ::fcntl(fd, F_GETFL);
  // Asio's asynchronous operations leave the descriptor non-blocking, and a caller's plain recv
  // would then fail instead of waiting.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // Saved first, since close may change errno.
    const int failed = errno;
    ::close(fd);
    return {-1, failed};
  }
  return {fd, 0};
}

std::optional<tcp::endpoint> literal(const std::string& host, std::uint16_t port) {
  std::error_code error;
  const asio::ip::address_v4 v4 = asio::ip::make_address_v4(host, error);
  if (!error) return tcp::endpoint(v4, port);
  // IPv6 needs brackets: "[::1]" is parsed as "::1", while a bare "::1" or "[]" gives nothing.
  if (host.size() <= 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
  const asio::ip::address_v6 v6 = asio::ip::make_address_v6(host.substr(1, host.size() - 2), error);
  if (!error) return tcp::endpoint(v6, port);
  return std::nullopt;
}

}  // namespace

Connected through(const Proxy& proxy, const std::string& host, std::uint16_t port, Seconds limit) {
  asio::io_context io;
  auto outcome = run(io, tunnel(proxy, host, port, limit));
  if (auto* thrown = std::get_if<1>(&outcome)) return *thrown;
  Tunnelled& tunnelled = std::get<0>(outcome);
  if (auto* failed = std::get_if<std::string>(&tunnelled)) return *failed;
  const HandedOut handed = handed_out(std::get<tcp::socket>(tunnelled));
  if (handed.error) return proxy.display() + ": " + std::strerror(handed.error);
  return handed.fd;
}

Connected reach(const std::string& host, std::uint16_t port, Seconds limit) {
  if (const std::optional<Proxy> proxy = named()) return through(*proxy, host, port, limit);
  // A name ends here without a lookup; only the proxy's way above takes one.
  const std::optional<tcp::endpoint> peer = literal(host, port);
  if (!peer) return host + ":" + std::to_string(port) + " isn't an address";
  asio::io_context io;
  auto outcome = run(io, connect_within(*peer, limit));
  if (auto* thrown = std::get_if<1>(&outcome)) return *thrown;
  auto& connected = std::get<0>(outcome);
  if (auto* error = std::get_if<std::error_code>(&connected)) return error->message();
  const HandedOut handed = handed_out(std::get<tcp::socket>(connected));
  if (handed.error) return std::string(std::strerror(handed.error));
  return handed.fd;
}

}  // namespace brindle_device::proxy
