// Sources of service connections to one device, and the generic lockdown-road service connect.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/pelorus_error.hpp"
#include "core/log.hpp"
#include "connection/pelorus.hpp"
#include "core/read_write.hpp"
#include "lockdown/lockdown_client.hpp"
#include "lockdown/pairing_file.hpp"

namespace pelorus::provider {

// Something that can reach one device: opens connections to its ports and reads the host's
// pairing record for it. Its operations may run at the same time.
class PelorusProvider {
 public:
  virtual ~PelorusProvider() = default;
  virtual std::string fmt() const = 0;
  virtual asio::awaitable<Pelorus> connect(std::uint16_t port) = 0;
  virtual std::string label() const = 0;
  virtual asio::awaitable<lockdown::PairingFile> get_pairing_file() = 0;
};

// Opens streams to the ports that RSD names.
class RsdProvider {
 public:
  virtual ~RsdProvider() = default;
  // A refused connection is Socket.
  virtual asio::awaitable<ReadWritePtr> connect_to_service_port(std::uint16_t port) = 0;
};

// A service type that lockdown starts: `Service::kLockdownName` and
// `static asio::awaitable<Service> Service::from_stream(Pelorus)`.
template <class Service>
concept PelorusService = requires(Pelorus connection) {
  { Service::kLockdownName } -> std::convertible_to<std::string_view>;
  { Service::from_stream(std::move(connection)) } -> std::same_as<asio::awaitable<Service>>;
};

// Reaches a service by name on the lockdown road: a lockdown session with the provider's record,
// StartService, the service's own connection (in TLS when the service wants it). The lockdown
// connection is closed when this ends, whatever the outcome.
template <PelorusService Service>
asio::awaitable<Service> connect_service(PelorusProvider& provider) {
  lockdown::LockdownClient client(co_await provider.connect(lockdown::kLockdownPort));
  lockdown::PairingFile record = co_await provider.get_pairing_file();
  bool legacy = co_await client.start_session(record);

  std::optional<std::string> udid;
  try {
    plist::Value value = co_await client.get_value("UniqueDeviceID", std::nullopt);
    if (const std::string* text = value.as_string()) udid = *text;
  } catch (const PelorusError& e) {
    log().debug("UniqueDeviceID unavailable: {}", e.debug());
  }

  lockdown::StartedService started = co_await client.start_service(std::string(Service::kLockdownName));
  Pelorus connection = co_await provider.connect(started.port);
  if (started.tls) {
    lockdown::PairingFile fresh = co_await provider.get_pairing_file();
    co_await lockdown::start_session(connection, fresh, legacy);
  }
  if (udid) connection.set_udid(*udid);
  co_return co_await Service::from_stream(std::move(connection));
}

}  // namespace pelorus::provider
