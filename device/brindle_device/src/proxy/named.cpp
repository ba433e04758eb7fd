/*
 * Turns a proxy's URL text into a Proxy and keeps the first one named for the process. parse
 * splits the text after the scheme at its last colon, and what it refuses gets one message quoting
 * the whole input. ProxyName parses before it takes its mutex, and named() returns a copy, so a
 * dial holds no lock while it uses the proxy.
 */
#include "proxy/proxy.hpp"

#include <algorithm>

namespace brindle_device::proxy {
namespace {

constexpr std::string_view kScheme = "http://";

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::optional<std::uint16_t> port_of(std::string_view text) {
  // One leading plus is dropped: "+65535" gives 65535, while "+" alone is left empty and refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // At most five digits, so std::stoul can't overflow and throw; 65536 gets past here and fails
  // the range check.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const unsigned long value = std::stoul(std::string(text));
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string Proxy::display() const { return "the proxy " + host + ":" + std::to_string(port); }

std::variant<Proxy, std::string> parse(const std::string& text) {
  const std::string refused = "\u201C" + text + "\u201D isn't a proxy this takes: http://<host>:<port>";
  if (!text.starts_with(kScheme)) return refused;
  std::string_view rest = std::string_view(text).substr(kScheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // In "[::1]:3128" the last colon leaves "[::1]" as the host, which host_character then refuses
  // for its brackets and colons.
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return refused;
  const std::string_view host = rest.substr(0, colon);
  if (host.empty() || !std::all_of(host.begin(), host.end(), host_character)) return refused;
  const std::optional<std::uint16_t> port = port_of(rest.substr(colon + 1));
  if (!port) return refused;
  return Proxy{std::string(host), *port};
}

std::optional<std::string> ProxyName::name(const std::string& text) {
  auto parsed = parse(text);
  if (auto* wrong = std::get_if<std::string>(&parsed)) return *wrong;
  std::lock_guard lock(mutex_);
  if (named_) return std::string("a proxy is named already");
  named_ = std::get<Proxy>(parsed);
  return std::nullopt;
}

std::optional<Proxy> ProxyName::named() const {
  std::lock_guard lock(mutex_);
  return named_;
}

ProxyName& process_proxy() {
  static ProxyName proxy;
  return proxy;
}

}  // namespace brindle_device::proxy
