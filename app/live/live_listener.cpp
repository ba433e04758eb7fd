/*
 * Opens one listening TCP socket, announces it over DNS-SD and passes the connections it accepts
 * to the caller's callback. The acceptor is bound and listening before a listener object exists,
 * so `advertise` can put the real port in the announcement. `acceptLoop` keeps the listener alive
 * with a strong pointer while it waits, whereas the announcement's reply holds a weak one. `close`
 * ends both: it drops the registration, and closing the acceptor makes the waiting accept
 * complete.
 */
#include "live/live_listener.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>

namespace valtric::live {

namespace {

using tcp = asio::ip::tcp;
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Binds and listens, or gives nothing.
std::optional<tcp::acceptor> listenOn(asio::io_context& io, const tcp::endpoint& where) {
  // Each step runs only while `error` is clear, so the first failure skips the rest. On that path
  // the local acceptor's destructor closes the socket.
  std::error_code error;
  tcp::acceptor acceptor(io);
  acceptor.open(where.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  // This must come before `bind`: with v6-only off, the one IPv6 socket also takes IPv4 clients,
  // as mapped addresses.
  if (!error && where.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), error);
  if (!error) acceptor.bind(where, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::nullopt;
  return acceptor;
}

}  // namespace

std::shared_ptr<LiveListener> LiveListener::open(asio::io_context& io, bool local, const std::string& host,
                                                 std::uint16_t port) {
  std::optional<tcp::acceptor> acceptor;
  if (local) {
    acceptor = listenOn(io, {tcp::v6(), port});
    if (!acceptor) acceptor = listenOn(io, {tcp::v4(), port});
  } else {
    std::error_code error;
    // Only a literal IPv4 address parses; a host name or IPv6 text sets `error`, and `open`
    // returns null.
    auto address = asio::ip::make_address_v4(host, error);
    if (!error) acceptor = listenOn(io, {address, port});
  }
  if (!acceptor) return nullptr;
  // The constructor is private, which `std::make_shared` could not reach.
  return std::shared_ptr<LiveListener>(new LiveListener(std::move(*acceptor), local));
}

std::uint16_t LiveListener::port() const {
  std::error_code error;
  // If the endpoint cannot be read, for instance once the acceptor is closed, this gives port 0.
  return acceptor_.local_endpoint(error).port();
}

void LiveListener::advertise(platform::dnssd::DnsSd& dnssd, const std::string& name, std::function<bool()> closed,
                             std::function<void()> changed, std::function<void(Task)> post) {
  platform::dnssd::Announcement announcement{
      name, std::string(LiveConfig::serviceType), std::string(LiveConfig::serviceDomain), port(), {}};
  auto reply = [weak = weak_from_this(), closed = std::move(closed), changed = std::move(changed)](std::uint32_t flags,
                                                                                                   std::int32_t error) {
    auto self = weak.lock();
    if (!self || closed()) return;
    // A later reply with an error or without the add flag turns this false again.
    self->advertised_ = error == platform::dnssd::kNoError && (flags & platform::dnssd::kFlagsAdd);
    changed();
  };
  auto result = dnssd.registerService(announcement, reply);
  if (!result.registration) return;
  registration_ = std::move(result.registration);
  registration_->monitor(std::move(post));
}

asio::awaitable<void> LiveListener::acceptLoop(std::function<bool()> closed, std::function<void(tcp::socket)> admit,
                                               std::function<void(const std::error_code&)> failed) {
  // A closed acceptor still completes its last accept: the listener lives until then.
  auto keep = shared_from_this();
  for (;;) {
    auto [error, socket] = co_await acceptor_.async_accept(tuple);
    // Checked before `error`, so that an accept cancelled by the link's own end finishes quietly
    // instead of reaching `failed`.
    if (closed()) co_return;
    if (error) co_return failed(error);
    admit(std::move(socket));
  }
}

void LiveListener::stopListening(const std::error_code& error) {
  listening_ = false;
  if (error != asio::error::operation_aborted) registration_.reset();
}

void LiveListener::close() {
  std::error_code ignored;
  registration_.reset();  // withdraws the advertisement
  acceptor_.close(ignored);
}

}  // namespace valtric::live
