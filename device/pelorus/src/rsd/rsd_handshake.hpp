// The RSD directory of a tunnel: one handshake gives every service and its port.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/read_write.hpp"
#include "crypto/random.hpp"
#include "plist/value.hpp"
#include "provider/provider.hpp"
#include "rsd/rsd_service.hpp"
#include "xpc/format.hpp"

namespace pelorus::rsd {

// One service as the directory announces it.
struct RsdServiceInfo {
  std::string entitlement;
  std::uint16_t port = 0;
  bool uses_remote_xpc = false;
  std::optional<std::vector<std::string>> features;
  std::optional<std::int64_t> service_version;

  // The record from its structured form, a dictionary of its fields by their own names
  // ("entitlement", "port", "uses_remote_xpc", "features", "service_version"; the last two may be
  // missing). Plist with what was expected ("struct RsdService", "field identifier", ...) otherwise.
  static RsdServiceInfo from_structure(const plist::Value& value);

  friend bool operator==(const RsdServiceInfo&, const RsdServiceInfo&) = default;
};

// Plain data once built; serves any number of connects for the life of the tunnel.
class RsdHandshake {
 public:
  // Runs the handshake on a stream to the tunnel's RSD port and closes it, whatever the outcome.
  static asio::awaitable<RsdHandshake> create(ReadWritePtr stream,
                                              crypto::RandomSource& random = crypto::system_random());
  // Interprets the directory's answer (steps after the exchange).
  static RsdHandshake from_answer(const plist::Value& answer);

  // Opens the service of type T by its name, over a new stream from the provider.
  template <RsdService T>
  asio::awaitable<T> connect(provider::RsdProvider& provider) const {
    const std::string name(T::kRsdServiceName);
    const auto found = services.find(name);
    if (found == services.end()) throw PelorusError(PelorusError::Kind::ServiceNotFound);
    log().debug("Connecting to RSD service {} on port {}", name, found->second.port);
    ReadWritePtr stream = co_await provider.connect_to_service_port(found->second.port);
    co_return co_await T::from_stream(std::move(stream));
  }

  std::map<std::string, RsdServiceInfo> services;
  std::int64_t protocol_version = 0;
  std::string uuid;
  plist::Dictionary properties;
};

// The request the directory answers (a fresh UUID per handshake).
xpc::XPCObject rsd_handshake_request(const Uuid& uuid);

// The "Properties" entry of a dictionary when that entry is itself a dictionary.
const plist::Dictionary* properties_of(const plist::Dictionary* dictionary);

// A decimal port 0 to 65535, optionally after a plus sign.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace pelorus::rsd
