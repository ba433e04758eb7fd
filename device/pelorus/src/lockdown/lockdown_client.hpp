// The lockdown client: device values, the authenticated session and starting services.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "connection/pelorus.hpp"
#include "lockdown/pairing_file.hpp"
#include "plist/value.hpp"

namespace pelorus::lockdown {

// The device port lockdown listens on.
inline constexpr std::uint16_t kLockdownPort = 62078;

struct StartedService {
  std::uint16_t port = 0;
  bool tls = false;
};

class LockdownClient {
 public:
  explicit LockdownClient(Pelorus connection) : connection_(std::move(connection)) {}

  asio::awaitable<plist::Value> get_value(std::optional<std::string> key, std::optional<std::string> domain);
  // Gives whether the device is a legacy device; afterwards the connection runs inside TLS.
  asio::awaitable<bool> start_session(const PairingFile& record);
  asio::awaitable<StartedService> start_service(std::string name);
  asio::awaitable<StartedService> start_service_with_escrow(std::string name, std::optional<Bytes> escrow_bag);

  const std::optional<std::string>& session_id() const { return session_id_; }
  Pelorus& connection() { return connection_; }

 private:
  Pelorus connection_;
  std::optional<std::string> session_id_;
};

// Upgrades a service connection to a TLS client session with the record's host identity, pinning
// the record's device certificate. A failed handshake is Socket and leaves the connection without
// a stream.
asio::awaitable<void> start_session(Pelorus& connection, const PairingFile& record, bool legacy);

// Initialises the process-wide TLS library once; safe from any number of tasks.
void ensure_default_crypto_provider();

// Whether a ProductVersion names a device older than iOS 5.
bool is_legacy_product_version(const plist::Value& version);

}  // namespace pelorus::lockdown
