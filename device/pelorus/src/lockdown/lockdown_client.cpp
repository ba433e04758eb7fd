#include "lockdown/lockdown_client.hpp"

#include <openssl/ssl.h>

#include <charconv>
#include <mutex>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "lockdown/tls_stream.hpp"

namespace pelorus::lockdown {

bool is_legacy_product_version(const plist::Value& version) {
  const std::string* text = version.as_string();
  if (!text) return false;
  std::string_view major(*text);
  major = major.substr(0, major.find('.'));
  if (!major.empty() && major.front() == '+') major.remove_prefix(1);
  if (major.empty()) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
  if (ec != std::errc() || end != major.data() + major.size() || value > 255) return false;
  return value < 5;
}

asio::awaitable<plist::Value> LockdownClient::get_value(std::optional<std::string> key,
                                                        std::optional<std::string> domain) {
  plist::Dictionary request{{"Label", connection_.label()}, {"Request", "GetValue"}};
  if (key) request.insert("Key", *key);
  if (domain) request.insert("Domain", *domain);
  co_await connection_.send_plist(request);
  plist::Dictionary reply = co_await connection_.read_plist();
  const plist::Value* value = reply.get("Value");
  if (!value) throw PelorusError::unexpected_response("missing Value in GetValue response");
  co_return *value;
}

asio::awaitable<bool> LockdownClient::start_session(const PairingFile& record) {
  bool legacy = false;
  try {
    legacy = is_legacy_product_version(co_await get_value("ProductVersion", std::nullopt));
  } catch (const PelorusError& e) {
    log().debug("ProductVersion unavailable, assuming a current device: {}", e.debug());
  }

  plist::Dictionary request{{"Label", connection_.label()},
                            {"Request", "StartSession"},
                            {"HostID", record.host_id},
                            {"SystemBUID", record.system_buid}};
  co_await connection_.send_plist(request);
  plist::Dictionary reply = co_await connection_.read_plist();
  std::optional<bool> ssl = reply.get_boolean("EnableSessionSSL");
  if (!ssl) throw PelorusError::unexpected_response("missing EnableSessionSSL in StartSession response");
  if (!*ssl) throw PelorusError::unexpected_response("EnableSessionSSL is false in StartSession response");
  const std::string* id = reply.get_string("SessionID");
  session_id_ = id ? std::optional<std::string>(*id) : std::nullopt;

  co_await lockdown::start_session(connection_, record, legacy);
  co_return legacy;
}

asio::awaitable<StartedService> LockdownClient::start_service(std::string name) {
  co_return co_await start_service_with_escrow(std::move(name), std::nullopt);
}

asio::awaitable<StartedService> LockdownClient::start_service_with_escrow(std::string name,
                                                                          std::optional<Bytes> escrow_bag) {
  plist::Dictionary request{{"Request", "StartService"}, {"Service", std::move(name)}};
  if (escrow_bag) request.insert("EscrowBag", std::move(*escrow_bag));
  co_await connection_.send_plist(request);
  plist::Dictionary reply = co_await connection_.read_plist();

  StartedService started;
  started.tls = reply.get_boolean("EnableServiceSSL").value_or(false);
  const plist::Value* port = reply.get("Port");
  const plist::Integer* integer = port ? port->as_integer() : nullptr;
  if (!integer) {
    log().error("Response didn't contain an integer port");
    throw PelorusError::unexpected_response("missing Port in StartService response");
  }
  if (integer->negative()) {
    log().error("Port isn't an unsigned integer!");
    throw PelorusError::unexpected_response("Port is not an unsigned integer in StartService response");
  }
  started.port = static_cast<std::uint16_t>(integer->bits());
  co_return started;
}

void ensure_default_crypto_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    log().debug("Using OpenSSL crypto backend");
    OPENSSL_init_ssl(0, nullptr);
  });
}

asio::awaitable<void> start_session(Pelorus& connection, const PairingFile& record, bool legacy) {
  if (legacy)
    log().warn("the device is a legacy device whose old SSL the TLS client does not support; the upgrade will fail");
  ensure_default_crypto_provider();
  TlsClientConfig config = TlsClientConfig::create(record);
  if (!connection.has_socket()) throw PelorusError(PelorusError::Kind::NoEstablishedConnection);
  ReadWritePtr inner = connection.take_socket();
  connection.set_socket(co_await TlsStream::connect(std::move(inner), config));
}

}  // namespace pelorus::lockdown
