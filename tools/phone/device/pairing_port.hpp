// The simulated phone's RemotePairing port. Each connection gets pair-verify as the responder
// against the paired Mac's key, then the tunnel listener request, answered with the port that
// `openTunnel` gives for the session's key. Whatever the Mac sends wrong ends that connection
// alone, with a log line naming the field or the check that failed.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "tools/phone/device/phone_record.hpp"

namespace tools::phone::device {

class PairingPort {
 public:
  using Log = std::function<void(const std::string&)>;
  // The port of a tunnel listener that expects `key` as its pre-shared key.
  using OpenTunnel = std::function<std::uint16_t(const pelorus::Bytes& key)>;

  // Listens on `address` at a port the system chooses (or `port`).
  PairingPort(asio::any_io_executor executor, PhoneRecord record, asio::ip::address address, Log log,
              OpenTunnel openTunnel, std::uint16_t port = 0);

  std::uint16_t port() const;
  // Serves connections until stop().
  void start();
  void stop();
  // Connections whose Mac proved itself and asked for the tunnel listener.
  std::size_t verifiedConnections() const { return verified_->load(); }

 private:
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket);

  asio::any_io_executor executor_;
  PhoneRecord record_;
  asio::ip::tcp::acceptor acceptor_;
  Log log_;
  OpenTunnel openTunnel_;
  std::shared_ptr<std::atomic<std::size_t>> verified_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace tools::phone::device
