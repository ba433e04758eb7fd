// The process-wide HTTP proxy that dials may go through: naming it once, and a blocking connection
// tunnelled through it with an HTTP/1.1 CONNECT request.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace brindle_device::proxy {

struct Proxy {
  std::string host;
  std::uint16_t port = 0;

  // "the proxy <host>:<port>", the subject of every failure text about it.
  std::string display() const;
  friend bool operator==(const Proxy&, const Proxy&) = default;
};

// A connected socket (its descriptor, owned by the caller), or the failure text.
using Connected = std::variant<int, std::string>;
using Seconds = std::chrono::duration<double>;

// "http://<host>:<port>" with one trailing "/" allowed; the host of ASCII letters, digits, "-"
// and "." only, the port 1 to 65535.
std::variant<Proxy, std::string> parse(const std::string& text);

// Where the proxy is named: once, never cleared.
class ProxyName {
 public:
  // Nothing on success, else the failure text; a second naming changes nothing.
  std::optional<std::string> name(const std::string& text);
  std::optional<Proxy> named() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Proxy> named_;
};

// The process's own.
ProxyName& process_proxy();
inline std::optional<std::string> name(const std::string& text) { return process_proxy().name(text); }
inline std::optional<Proxy> named() { return process_proxy().named(); }

// Blocking: a socket tunnelled through `proxy` to host and port, all within `limit`.
Connected through(const Proxy& proxy, const std::string& host, std::uint16_t port, Seconds limit);
// Blocking: through the named proxy, else straight to an IP literal, within `limit`.
Connected reach(const std::string& host, std::uint16_t port, Seconds limit);

}  // namespace brindle_device::proxy
