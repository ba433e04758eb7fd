#include "usbmuxd/usbmuxd_addr.hpp"

#include <charconv>
#include <cstdlib>
#include <sstream>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "core/utf8.hpp"
#include "usbmuxd/usbmuxd_connection.hpp"

namespace pelorus::usbmuxd {
namespace {

[[noreturn]] void invalid(std::string_view text) {
  throw PelorusError(PelorusError::Kind::AddrParseError, "invalid socket address syntax: " + std::string(text));
}

}  // namespace

asio::ip::tcp::endpoint parse_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) invalid(text);
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) invalid(text);
  std::error_code parse_error;
  const auto address = asio::ip::make_address(std::string(host), parse_error);
  // IPv6 only in brackets, IPv4 only without: "::1:80" and "[1.2.3.4]:80" are no socket addresses.
  if (parse_error || address.is_v6() != bracketed) invalid(text);
  return {address, port};
}

UsbmuxdAddr UsbmuxdAddr::from_env_var() {
  const char* value = std::getenv(kSocketAddressVariable);
  if (!value || !valid_utf8(value)) return UsbmuxdAddr();
  const std::string_view text(value);
  if (text.find(':') == std::string_view::npos) return unix_socket(std::string(text));
  return tcp_socket(parse_socket_address(text));
}

std::string UsbmuxdAddr::debug() const {
  if (const auto* u = std::get_if<UnixSocket>(&where_)) return "UnixSocket(" + debug_quote(u->path) + ")";
  std::ostringstream out;
  out << "TcpSocket(" << std::get<TcpSocket>(where_).endpoint << ")";
  return out.str();
}

asio::awaitable<UsbmuxdConnection> UsbmuxdAddr::connect(asio::any_io_executor executor, std::uint32_t tag) const {
  ReadWritePtr socket;
  if (const auto* u = std::get_if<UnixSocket>(&where_))
    socket = co_await connect_unix(executor, u->path);
  else
    socket = co_await connect_tcp(executor, std::get<TcpSocket>(where_).endpoint);
  co_return UsbmuxdConnection(std::move(socket), tag);
}

}  // namespace pelorus::usbmuxd
