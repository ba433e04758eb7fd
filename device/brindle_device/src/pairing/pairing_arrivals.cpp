/*
 * Takes connections off a listening socket, keeps at most sixteen in arrival order and hands out
 * the first whose peer has sent something or ended. A take() pass lets go of those silent too long
 * and then accepts until nothing is pending, no room can be made or its attempts are used up;
 * pop_spoken() moves one arrival out to the caller, and left() notes and closes the rest. Whether
 * a peer has spoken is asked with poll, which reads nothing, so the bytes remain for whoever
 * serves it. The counters last across passes, because they number the arrivals and bound the
 * notes.
 */
#include "pairing/pairing_arrivals.hpp"

#include <asio/redirect_error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace brindle_device::pairing {
namespace {

// Stops at the maximum: wrapping to 0 would start the bounded notes over again.
void count(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

std::string v6_text(asio::ip::address_v6 address) {
  const unsigned long scope = address.scope_id();
  // Cleared so that to_string() adds no scope of its own; the number is appended instead, as in
  // "fe80::1%2" for scope 2.
  address.scope_id(0);
  return address.to_string() + (scope != 0 ? "%" + std::to_string(scope) : std::string());
}

bool would_block(const std::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

// A dual-stack listener reports IPv4 peers as ::ffff:a.b.c.d, which would neither equal nor read
// like the IPv4 address.
asio::ip::address unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

std::string peer_name(const asio::ip::tcp::endpoint& peer) {
  const asio::ip::address address = unmapped(peer.address());
  const std::string port = ":" + std::to_string(peer.port());
  if (address.is_v4()) return address.to_string() + port;
  return "[" + v6_text(address.to_v6()) + "]" + port;
}

std::string peer_address(const asio::ip::address& peer) {
  const asio::ip::address address = unmapped(peer);
  if (address.is_v4()) return address.to_string();
  asio::ip::address_v6 v6 = address.to_v6();
  // Only a link-local address needs its scope to tell which interface it belongs to.
  if (!v6.is_link_local()) v6.scope_id(0);
  return v6_text(v6);
}

std::string seconds_text(PairingClock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(elapsed).count());
  return text;
}

std::string unheard_note(const std::string& name, PairingClock::duration elapsed, std::uint64_t read,
                         std::uint64_t written, const std::string& reason) {
  return name + " ended before a code was shown, after " + seconds_text(elapsed) + " s (" + std::to_string(read) +
         " bytes read, " + std::to_string(written) + " written): " + reason;
}

// The timeout of 0 makes this a look without waiting. poll reports hang-ups and errors unasked, so
// any event counts, not just POLLIN.
bool spoken(const asio::ip::tcp::socket& socket) {
  pollfd waiting{const_cast<asio::ip::tcp::socket&>(socket).native_handle(), POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0 && waiting.revents != 0;
}

Arrivals::Arrivals(asio::ip::tcp::acceptor& acceptor, std::optional<asio::ip::address> only, NoteSink note,
                   PairingClock::duration slice, PairingClock::duration no_code)
    : acceptor_(acceptor), only_(std::move(only)), note_(std::move(note)), slice_(slice), no_code_(no_code) {}

asio::awaitable<bool> Arrivals::ready(PairingClock::duration wait) {
  using namespace asio::experimental::awaitable_operators;
  // Without a wait, the accept itself tells whether anything is pending.
  if (wait == PairingClock::duration::zero()) co_return true;
  asio::steady_timer limit(acceptor_.get_executor(), wait);
  std::error_code listener, timer;
  // The first to finish wins and the other is cancelled; redirect_error keeps either from
  // throwing. A listener wait that fails also counts as ready, and the accept then reports the
  // error.
  auto first = co_await (
      acceptor_.async_wait(asio::ip::tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, listener)) ||
      limit.async_wait(asio::redirect_error(asio::use_awaitable, timer)));
  co_return first.index() == 0;
}

asio::awaitable<std::optional<std::string>> Arrivals::take(PairingClock::duration wait, bool busy) {
  drop_silent();
  unsigned attempt = 0;
  for (; attempt < kAttemptsPerPass; ++attempt) {
    // A full queue makes room only for a connection that is there already.
    if (queue_.size() >= kMostQueued && !(pending() && make_room())) break;
    // Nothing came within the wait, so the pass ends without counting a failure.
    if (!co_await ready(wait)) co_return std::nullopt;
    asio::ip::tcp::socket socket(acceptor_.get_executor());
    asio::ip::tcp::endpoint peer;
    std::error_code error;
    // A synchronous call that relies on a non-blocking listener: once the backlog is empty it
    // returns would_block, which ends the pass.
    acceptor_.accept(socket, peer, error);
    if (error) {
      if (auto give_up = failed(error)) co_return give_up;
      // A lack of descriptors leaves the connection pending, so without this pause the next pass
      // would fail at once and soon use up the allowed failures. A pass without a wait returns
      // immediately, so as not to hold up its caller.
      if (wait != PairingClock::duration::zero()) {
        asio::steady_timer pause(acceptor_.get_executor(), slice_);
        std::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      co_return std::nullopt;
    }
    failures_in_a_row_ = 0;
    // Only the first accept may wait; the rest just drain what is already pending.
    wait = PairingClock::duration::zero();
    arrived(std::move(socket), peer, busy);
  }
  // A full queue of arrivals too fresh to let go: the pass waits as one that found nothing.
  if (attempt == 0 && wait != PairingClock::duration::zero()) {
    asio::steady_timer pause(acceptor_.get_executor(), wait);
    std::error_code ignored;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return std::nullopt;
}

// Checked before make_room(), so no silent arrival is given up when nobody needs its place.
bool Arrivals::pending() const {
  pollfd listening{acceptor_.native_handle(), POLLIN, 0};
  return ::poll(&listening, 1, 0) > 0 && (listening.revents & POLLIN) != 0;
}

void Arrivals::drop_silent() {
  const PairingClock::time_point now = PairingClock::now();
  std::erase_if(queue_, [&](const Arrival& arrival) {
    // An arrival that has spoken is kept however long it has waited to be served.
    if (now - arrival.heard_at < no_code_ || spoken(arrival.socket)) return false;
    gone(arrival, kNoCodeInTime);
    return true;
  });
}

bool Arrivals::make_room() {
  const PairingClock::time_point now = PairingClock::now();
  // The queue is in arrival order, so the first match is the one silent longest.
  const auto silent = std::find_if(queue_.begin(), queue_.end(), [&](const Arrival& arrival) {
    return now - arrival.heard_at >= slice_ && !spoken(arrival.socket);
  });
  if (silent == queue_.end()) return false;
  gone(*silent, "it sent nothing while others waited");
  queue_.erase(silent);
  return true;
}

void Arrivals::gone(const Arrival& arrival, const std::string& reason) const {
  // Arrivals past the fortieth had no note on coming, so they get none on going. The byte counts
  // below are 0 because queued sockets are never read here.
  if (arrival.ordinal > kNotedPerKind) return;
  note_(unheard_note(arrival.name, PairingClock::now() - arrival.heard_at, 0, 0, reason));
}

std::optional<std::string> Arrivals::failed(const std::error_code& error) {
  // An empty backlog is no failure: it neither adds to the row nor ends it.
  if (would_block(error)) return std::nullopt;
  if (!failure_noted_) {
    failure_noted_ = true;
    note_("a connection couldn't be taken (" + error.message() + "); more that can't aren't logged");
  }
  count(failures_in_a_row_);
  if (failures_in_a_row_ >= kFailuresToGiveUp) return "can't accept: " + error.message();
  return std::nullopt;
}

void Arrivals::arrived(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer, bool busy) {
  const std::string name = peer_name(peer);
  if (only_ && unmapped(peer.address()) != unmapped(*only_)) {
    count(turned_away_);
    // The first 40 are noted one by one, the 41st brings the closing note and later ones nothing.
    // Those turned away are counted apart and take no ordinal.
    if (turned_away_ <= kNotedPerKind)
      note_("a connection from " + name + ", turned away: only " + only_->to_string() + " is answered");
    else if (turned_away_ == kNotedPerKind + 1)
      note_("more connections were turned away: they aren't logged");
    return;  // the socket closes here
  }
  count(accepted_);
  if (accepted_ <= kNotedPerKind)
    note_("a connection from " + name);
  else if (accepted_ == kNotedPerKind + 1)
    note_("more connections came: they aren't logged");
  // Worked out before the push, after which the queue would never be empty.
  const bool behind = busy || !queue_.empty();
  queue_.push_back(Arrival{std::move(socket), name, PairingClock::now(), accepted_, behind});
}

std::optional<Arrival> Arrivals::pop_spoken() {
  const auto next = std::find_if(queue_.begin(), queue_.end(), [](const Arrival& a) { return spoken(a.socket); });
  if (next == queue_.end()) return std::nullopt;
  // Moved out before the erase, so the caller owns the open socket and the queue keeps no trace of
  // it.
  Arrival arrival = std::move(*next);
  queue_.erase(next);
  return arrival;
}

void Arrivals::left() {
  for (const Arrival& arrival : queue_)
    if (arrival.ordinal <= kNotedPerKind) note_(arrival.name + " was never heard: the wait ended first");
  // Destroying the arrivals closes their sockets.
  queue_.clear();
}

}  // namespace brindle_device::pairing
