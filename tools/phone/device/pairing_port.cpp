// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/device/pairing_port.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <stdexcept>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"

namespace tools::phone::device {

namespace {
using remote_pairing::MacMessageRefused;
using remote_pairing::PhonePairing;
using remote_pairing::VerifyMisbehaviour;
using remote_pairing::VerifyOutcome;

std::string peerName(const asio::ip::tcp::socket& socket) {
  std::error_code error;
  const auto remote = socket.remote_endpoint(error);
  return error ? "a Mac" : remote.address().to_string() + ":" + std::to_string(remote.port());
}
}  // namespace

// The acceptor's constructor opens, binds and listens, and throws if it cannot. The port number is
// therefore known, and connections can queue, before start() is called.
PairingPort::PairingPort(asio::any_io_executor executor, PhoneRecord record, asio::ip::address address, Log log,
                         OpenTunnel openTunnel, std::uint16_t port)
    : executor_(executor),
      record_(std::move(record)),
      acceptor_(executor, asio::ip::tcp::endpoint(address, port)),
      log_(std::move(log)),
      openTunnel_(std::move(openTunnel)) {}

// Read from the socket, since a requested port of 0 is replaced by the one the system chose.
std::uint16_t PairingPort::port() const { return acceptor_.local_endpoint().port(); }

void PairingPort::start() { asio::co_spawn(executor_, acceptLoop(), asio::detached); }

// Closing the acceptor ends the pending accept and with it acceptLoop. Connections already being
// served are not touched.
void PairingPort::stop() {
  std::error_code ignored;
  acceptor_.close(ignored);
}

asio::awaitable<void> PairingPort::acceptLoop() {
  for (;;) {
    std::error_code error;
    asio::ip::tcp::socket socket(executor_);
    co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    // The second test covers an accept that completed some other way just as stop() closed the
    // acceptor.
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    // Any other accept error concerns one connection, so the loop goes on to the next.
    if (error) continue;
    // Each connection gets its own coroutine, so a slow Mac does not hold up the others.
    asio::co_spawn(executor_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> PairingPort::serve(asio::ip::tcp::socket socket) {
  // Taken first, because the socket is moved into the stream below and can no longer be asked for
  // its peer.
  const std::string who = peerName(socket);
  if (!record_.host()) {
    log_("connection from " + who + " ended: the phone is not paired with a Mac");
    co_return;
  }
  const HostRecord host = *record_.host();
  pelorus::TcpStream stream(std::move(socket));
  PhonePairing pairing(stream, record_.identity());
  VerifyMisbehaviour answer;
  // Stays empty on success; any text in it becomes the one log line for this connection.
  std::string failure;
  try {
    // The listener is opened only once the Mac proved itself, for the session's key.
    answer.mac_identifier = host.identifier;
    answer.open_listener = openTunnel_;
    VerifyOutcome outcome = co_await pairing.pair_verify(host.publicKey, answer);
    // The signature is judged before the identifier, so a Mac with the wrong key is reported for
    // its key even if its identifier differs too. Only a connection that passes all three checks
    // is counted.
    if (!outcome.mac_signature_ok)
      failure = "refused M3.EncryptedData.Signature: it does not verify with the paired Mac's key";
    else if (outcome.mac_identifier != host.identifier)
      failure = "refused M3.EncryptedData.Identifier: it is not the paired Mac's identifier";
    else if (outcome.listener_key.empty())
      failure = "the Mac did not ask for the tunnel listener";
    else
      ++*verified_;
  } catch (const MacMessageRefused& e) {
    failure = e.what();
  } catch (const pelorus::PelorusError& e) {
    failure = e.display();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Logged before the close, so when the Mac sees the connection end the reason is already in the
  // log.
  if (!failure.empty()) log_("connection from " + who + " ended: " + failure);
  stream.close();
}

}  // namespace tools::phone::device
