#include "network/network_open.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "brindle_device.h"
#include "frame/operation_failure.hpp"
#include "frame/replies.hpp"
#include "frame/time_limit.hpp"
#include "proxy/dial.hpp"
#include "remote_pairing/client.hpp"
#include "remote_pairing/remote_pairing_error.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "remote_pairing/tls_psk/tunnel_start.hpp"
#include "rsd/rsd_handshake.hpp"
#include "tunnel/software_tunnel.hpp"
#include "tunnel/tunnel_info.hpp"

namespace brindle_device::network {

using namespace frame;

namespace {

namespace rp = pelorus::remote_pairing;
using pelorus::PelorusError;

constexpr const char* kClientName = "brindle";
constexpr const char* kSignerRefused = "the key's holder didn't sign";
constexpr int kTravelIdleSeconds = 8;

// The caller's signing callback, run on the thread that carries the open call.
class CallerSigner final : public rp::PairingSigner {
 public:
  CallerSigner(Caller& caller, Signer signer) : caller_(caller), signer_(signer) {}

  std::variant<pelorus::crypto::Signature64, std::string> sign(pelorus::ByteView message) override {
    pelorus::crypto::Signature64 signature{};
    bool signed_it = false;
    caller_.run([&] { signed_it = signer_.sign(message.data(), message.size(), signature.data(), signer_.ctx); });
    if (!signed_it) return std::string(kSignerRefused);
    return signature;
  }

 private:
  Caller& caller_;
  Signer signer_;
};

// A step whose library error becomes its label and the error's debug form.
template <class T>
asio::awaitable<T> labelled(std::string label, asio::awaitable<T> step) {
  try {
    co_return co_await std::move(step);
  } catch (const PelorusError& e) {
    throw OperationFailure(label + e.debug());
  }
}

rp::RpPairingFile read_record(const pelorus::Bytes& pairing) {
  std::optional<rp::RpPairingFile> record;
  try {
    record.emplace(rp::RpPairingFile::from_bytes(pairing));
  } catch (const PelorusError& e) {
    throw OperationFailure(BR_PAIRING_UNCHECKED " in a form Brindle reads (" + e.debug() + "): pair again");
  }
  if (!record->peer_public_key())
    throw OperationFailure(BR_PAIRING_UNCHECKED " (it was made before Brindle checked who answers): pair again");
  return std::move(*record);
}

asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial_remote_pairing(const std::string& host, std::uint16_t port) {
  std::optional<std::unique_ptr<pelorus::TcpStream>> dialled;
  try {
    dialled = co_await within(limits().dial, proxy::dial(host, port));
  } catch (const OperationFailure& failure) {
    throw OperationFailure(BR_PAIRING_PORT + failure.text());
  }
  if (!dialled) throw OperationFailure("RemotePairing address didn't respond");
  co_return std::move(*dialled);
}

asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial_tunnel(const std::string& host, std::uint16_t port) {
  try {
    co_return co_await proxy::dial(host, port);
  } catch (const OperationFailure& failure) {
    throw OperationFailure("tunnel port " + std::to_string(port) + ": " + failure.text());
  }
}

asio::awaitable<void> pair_verify(rp::RemotePairingClient& client, const rp::RpPairingFile& record,
                                  const std::string& host, std::uint16_t port) {
  try {
    co_await client.validate_pairing(record);
  } catch (const PelorusError& e) {
    throw OperationFailure(verify_words(e, host, port));
  }
}

// The user-space network stack on the tunnel, running on the device's runtime.
std::shared_ptr<pelorus::tunnel::TunnelHandle> start_stack(pelorus::tunnel::CdTunnel tunnel) {
  std::error_code error;
  asio::ip::make_address(tunnel.info.client_address, error);
  if (!error) asio::ip::make_address(tunnel.info.server_address, error);
  if (error) throw OperationFailure("tunnel address");
  pelorus::tunnel::TunnelAdapter adapter(std::move(tunnel.stream), tunnel.info.client_address,
                                         tunnel.info.server_address);
  adapter.set_tcp_mss(pelorus::tunnel::segment_payload_limit(tunnel.info.mtu));
  return std::move(adapter).start();
}

asio::awaitable<pelorus::rsd::RsdHandshake> read_services(pelorus::tunnel::TunnelHandle& tunnel, std::uint16_t port) {
  pelorus::ReadWritePtr stream = co_await labelled("RSD: ", tunnel.connect_tcp(port));
  co_return co_await labelled("RSD handshake: ", pelorus::rsd::RsdHandshake::create(std::move(stream)));
}

asio::awaitable<Link> connect(Opening& opening, const std::string& host, std::uint16_t port,
                              const pelorus::Bytes& pairing, Signer signer) {
  const Clock::time_point start = Clock::now();
  auto since_start = [&] { return whole_ms(Clock::now() - start); };
  rp::RpPairingFile record = read_record(pairing);
  if (signer.sign) record.set_signer(std::make_shared<CallerSigner>(opening.caller, signer));

  Link link;
  pelorus::tunnel::CdTunnel tunnel;
  {
    std::unique_ptr<pelorus::TcpStream> control = co_await dial_remote_pairing(host, port);
    rp::RemotePairingClient client(rp::RpPairingSocket(std::move(control), rp::kOriginHost), kClientName);
    co_await labelled("handshake: ", client.attempt_pair_verify());
    co_await pair_verify(client, record, host, port);
    link.verified_ms = since_start();
    const std::uint16_t listener = co_await labelled("tunnel listener: ", client.create_tcp_listener());
    std::unique_ptr<pelorus::TcpStream> stream = co_await dial_tunnel(host, listener);
    keep_travel_tunnel(host, stream->socket());
    tunnel = co_await labelled("tunnel: ",
                               rp::tls_psk::connect_tls_psk_tunnel_native(std::move(stream), client.encryption_key()));
  }
  const std::uint16_t rsd_port = tunnel.info.server_rsd_port;
  link.tunnel = start_stack(std::move(tunnel));
  link.tunnel_ms = since_start();
  link.services = co_await read_services(*link.tunnel, rsd_port);
  link.last_used = Clock::now();
  link.rsd_ms = since_start();
  co_return link;
}

}  // namespace

Connect network_connection(std::string host, std::uint16_t port, pelorus::Bytes pairing, Signer signer) {
  return [host = std::move(host), port, pairing = std::move(pairing), signer](Opening& opening) {
    return connect(opening, host, port, pairing, signer);
  };
}

std::string verify_words(const PelorusError& error, std::string_view host, std::uint16_t port) {
  if (const auto* failure = error.wrapped<rp::RemotePairingError>()) {
    switch (failure->kind()) {
      case rp::RemotePairingError::Kind::PairingRejected:
        return "the pairing couldn't be verified: rejected by what answered";
      case rp::RemotePairingError::Kind::PairVerifyFailed:
        return BR_PAIRING_REFUSED ": it proved itself and refused it";
      case rp::RemotePairingError::Kind::PeerNotVerified:
        return BR_NOT_THE_DEVICE ": what answers at " + std::string(host) + ":" + std::to_string(port) +
               " didn't prove itself (" + failure->text() + "); it was told nothing of this Mac's and sent no input";
      default:
        break;
    }
  }
  return "the pairing couldn't be verified: " + error.display();
}

std::error_code keep_travel_tunnel(std::string_view host, asio::ip::tcp::socket& socket) {
  std::error_code error;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(std::string(host), error);
  if (error) return {};
  const auto bytes = address.to_bytes();
  if (bytes[0] != 100 || bytes[1] < 64 || bytes[1] > 127) return {};
  const int on = 1;
  const int idle = kTravelIdleSeconds;
  const int fd = socket.native_handle();
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0)
    return {errno, std::system_category()};
  return {};
}

}  // namespace brindle_device::network
