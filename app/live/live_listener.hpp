// One listening socket of the live link: the Wi-Fi listener, announced over Bonjour, or the
// listener on the Mac's Tailscale address. Lives on the link's queue.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "live/live_config.hpp"
#include "platform/dnssd/dnssd.hpp"

namespace valtric::live {

class LiveListener : public std::enable_shared_from_this<LiveListener> {
 public:
  using Task = std::function<void()>;

  // Listens on `port` of every address (IPv6 taking IPv4 too, else IPv4 alone) for the Wi-Fi
  // listener, or on `port` of the Mac's Tailscale address `host`; none when it cannot.
  static std::shared_ptr<LiveListener> open(asio::io_context& io, bool local, const std::string& host,
                                            std::uint16_t port);

  bool local() const { return local_; }
  // Accepting connections: from opening until the acceptor fails or closes.
  bool listening() const { return listening_; }
  // Announced under the link's own name; a name the system changed after a conflict does not count,
  // since the phone would not find it.
  bool advertised() const { return advertised_; }
  std::uint16_t port() const;
  asio::ip::tcp::acceptor& acceptor() { return acceptor_; }

  // Announces this listener as `name` of the live link's service type, every reply served through
  // `post`; `changed` runs once the announcement's state is known or changes, unless `closed` says
  // the link has ended.
  void advertise(platform::dnssd::DnsSd& dnssd, const std::string& name, std::function<bool()> closed,
                 std::function<void()> changed, std::function<void(Task)> post);

  // Hands every accepted connection to `admit` until `closed` says the link has ended; an accept
  // that fails ends listening and goes to `failed`.
  asio::awaitable<void> acceptLoop(std::function<bool()> closed, std::function<void(asio::ip::tcp::socket)> admit,
                                   std::function<void(const std::error_code&)> failed);

  // Listening ended (`failed`): a cancelled accept keeps the announcement, any other failure
  // withdraws it.
  void stopListening(const std::error_code& error);

  // Withdraws the announcement and closes the acceptor.
  void close();

 private:
  LiveListener(asio::ip::tcp::acceptor acceptor, bool local) : acceptor_(std::move(acceptor)), local_(local) {}

  asio::ip::tcp::acceptor acceptor_;
  bool local_;
  bool listening_ = true;
  bool advertised_ = false;
  std::unique_ptr<platform::dnssd::Registration> registration_;
};

}  // namespace valtric::live
