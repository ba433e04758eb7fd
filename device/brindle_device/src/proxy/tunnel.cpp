#include "proxy/tunnel.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include "core/utf8.hpp"

namespace brindle_device::proxy {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongestHeader = 4095;

// A limit in seconds as a decimal number without needless digits: 20, 2.5.
std::string seconds_text(Seconds limit) {
  std::ostringstream out;
  out.precision(15);
  out << limit.count();
  return out.str();
}

bool timed_out(std::error_code error) { return error == asio::error::would_block || error == asio::error::timed_out; }

// A system error as the proxy's failure text.
std::string failure(const std::string& subject, Seconds limit, std::error_code error) {
  if (timed_out(error)) return subject + ": no answer within " + seconds_text(limit) + " s";
  return subject + ": " + error.message();
}

// One deadline for every step of a dial: a step it overtakes is cancelled and gives timed_out.
class Deadline {
 public:
  Deadline(const asio::any_io_executor& executor, Seconds limit)
      : timer_(executor, std::chrono::duration_cast<Clock::duration>(limit)) {}

  bool passed() const { return timer_.expiry() <= Clock::now(); }

  asio::awaitable<std::error_code> race(asio::awaitable<std::error_code> step) {
    using namespace asio::experimental::awaitable_operators;
    if (passed()) co_return make_error_code(asio::error::timed_out);
    auto first = co_await (std::move(step) || timer_.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return make_error_code(asio::error::timed_out);
    co_return std::get<0>(first);
  }

 private:
  asio::steady_timer timer_;
};

asio::awaitable<std::error_code> connect_step(tcp::socket& socket, tcp::endpoint peer) {
  std::error_code error;
  co_await socket.async_connect(peer, asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

asio::awaitable<std::error_code> write_step(tcp::socket& socket, const std::string& bytes) {
  std::error_code error;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

asio::awaitable<std::error_code> read_step(tcp::socket& socket, char& byte) {
  std::error_code error;
  co_await socket.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

asio::awaitable<std::error_code> resolve_step(tcp::resolver& resolver, const Proxy& proxy,
                                              std::vector<tcp::endpoint>& found) {
  std::error_code error;
  const auto results =
      co_await resolver.async_resolve(proxy.host, std::to_string(proxy.port), tcp::resolver::numeric_service,
                                      asio::redirect_error(asio::use_awaitable, error));
  for (const auto& entry : results) found.push_back(entry.endpoint());
  co_return error;
}

// The proxy's addresses (a literal needs no lookup), or the error of the lookup.
asio::awaitable<std::error_code> resolve(const Proxy& proxy, Deadline& deadline, std::vector<tcp::endpoint>& found) {
  std::error_code error;
  const asio::ip::address literal = asio::ip::make_address(proxy.host, error);
  if (!error) {
    found.emplace_back(literal, proxy.port);
    co_return std::error_code();
  }
  tcp::resolver resolver(co_await asio::this_coro::executor);
  co_return co_await deadline.race(resolve_step(resolver, proxy, found));
}

// A connection to the first of the proxy's addresses that takes one, or the last failure's text.
asio::awaitable<Tunnelled> connect_proxy(const Proxy& proxy, Seconds limit, Deadline& deadline) {
  std::vector<tcp::endpoint> endpoints;
  const std::error_code unresolved = co_await resolve(proxy, deadline, endpoints);
  if (unresolved) co_return failure(proxy.display(), limit, unresolved);
  Tunnelled result = proxy.display() + " has no address";
  for (const tcp::endpoint& endpoint : endpoints) {
    tcp::socket socket(co_await asio::this_coro::executor);
    const std::error_code error = co_await deadline.race(connect_step(socket, endpoint));
    if (!error) co_return std::move(socket);
    result = failure(proxy.display(), limit, error);
    if (timed_out(error) || error == asio::error::operation_aborted) break;
  }
  co_return result;
}

// The reply's header, byte by byte up to its blank line so that nothing of the phone's is taken;
// or the failure text.
struct Header {
  std::string bytes;
  std::string failure;
};

asio::awaitable<Header> read_header(tcp::socket& socket, const Proxy& proxy, Seconds limit, Deadline& deadline) {
  Header h;
  for (;;) {
    if (h.bytes.ends_with("\r\n\r\n") || h.bytes.ends_with("\n\n")) co_return h;
    if (h.bytes.size() > kLongestHeader)
      co_return Header{{}, proxy.display() + " answered with more than a proxy does"};
    char c = 0;
    const std::error_code error = co_await deadline.race(read_step(socket, c));
    if (error == asio::error::eof) co_return Header{{}, proxy.display() + " closed before it answered"};
    if (error) co_return Header{{}, failure(proxy.display(), limit, error)};
    h.bytes.push_back(c);
  }
}

std::string first_line(const std::string& header) {
  std::string line =
      pelorus::lossy_utf8(pelorus::ByteView(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

bool agreed(const std::string& line) {
  const auto space = line.find(' ');
  if (!line.starts_with("HTTP/1.") || space == std::string::npos) return false;
  const std::string status = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  return status.size() == 3 && status.front() == '2';
}

// A host that would change the request line it goes into.
bool unsafe_host(const std::string& host) {
  return host.empty() || std::any_of(host.begin(), host.end(),
                                     [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

}  // namespace

asio::awaitable<Tunnelled> tunnel(Proxy proxy, std::string host, std::uint16_t port, Seconds limit) {
  if (unsafe_host(host)) co_return proxy.display() + ": the phone's host holds a space or a control character";
  const std::string target = host + ":" + std::to_string(port);
  Deadline deadline(co_await asio::this_coro::executor, limit);
  Tunnelled connected = co_await connect_proxy(proxy, limit, deadline);
  if (connected.index() == 0) co_return connected;
  tcp::socket socket = std::move(std::get<tcp::socket>(connected));
  const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  const std::error_code unsent = co_await deadline.race(write_step(socket, request));
  if (unsent) co_return failure(proxy.display(), limit, unsent);
  const Header header = co_await read_header(socket, proxy, limit, deadline);
  if (!header.failure.empty()) co_return header.failure;
  const std::string line = first_line(header.bytes);
  if (!agreed(line))
    co_return proxy.display() + " didn't connect to " + target + " (" + (line.empty() ? "no status" : line) + ")";
  co_return std::move(socket);
}

asio::awaitable<std::variant<std::error_code, tcp::socket>> connect_within(tcp::endpoint peer, Seconds limit) {
  Deadline deadline(co_await asio::this_coro::executor, limit);
  tcp::socket socket(co_await asio::this_coro::executor);
  const std::error_code error = co_await deadline.race(connect_step(socket, peer));
  if (error) co_return error;
  co_return std::move(socket);
}

}  // namespace brindle_device::proxy
