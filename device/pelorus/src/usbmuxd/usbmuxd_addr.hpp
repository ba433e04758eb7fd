// Where usbmuxd listens: a Unix socket or a TCP address.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace pelorus::usbmuxd {

class UsbmuxdConnection;

inline constexpr const char* kSocketAddressVariable = "USBMUXD_SOCKET_ADDRESS";
inline constexpr const char* kDefaultSocketPath = "/var/run/usbmuxd";

// Where usbmuxd listens.
class UsbmuxdAddr {
 public:
  struct UnixSocket {
    std::string path;
  };
  struct TcpSocket {
    asio::ip::tcp::endpoint endpoint;
  };

  UsbmuxdAddr() : where_(UnixSocket{kDefaultSocketPath}) {}
  // From USBMUXD_SOCKET_ADDRESS: a socket address (IPv4, or bracketed IPv6, with a port) when it
  // holds a colon, else a Unix socket path; the default when it is not set or not UTF-8. A text with a colon that
  // is no socket address is AddrParseError.
  static UsbmuxdAddr from_env_var();
  static UsbmuxdAddr unix_socket(std::string path) { return UsbmuxdAddr(UnixSocket{std::move(path)}); }
  static UsbmuxdAddr tcp_socket(asio::ip::tcp::endpoint endpoint) { return UsbmuxdAddr(TcpSocket{endpoint}); }

  const std::variant<UnixSocket, TcpSocket>& where() const { return where_; }
  // "UnixSocket(\"/var/run/usbmuxd\")" or "TcpSocket(127.0.0.1:27015)".
  std::string debug() const;

  // Socket when usbmuxd cannot be reached.
  asio::awaitable<class UsbmuxdConnection> connect(asio::any_io_executor executor, std::uint32_t tag) const;

 private:
  explicit UsbmuxdAddr(std::variant<UnixSocket, TcpSocket> where) : where_(std::move(where)) {}
  std::variant<UnixSocket, TcpSocket> where_;
};

// A socket address text ("127.0.0.1:27015", "[::1]:27015"); AddrParseError otherwise.
asio::ip::tcp::endpoint parse_socket_address(std::string_view text);

}  // namespace pelorus::usbmuxd
