// The intake of one pairing accept: connections taken off the listener in bounded passes, checked
// against the only-address, queued in arrival order, with their notes.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace brindle_device::pairing {

using PairingClock = std::chrono::steady_clock;

// A progress note for the caller.
using NoteSink = std::function<void(const std::string&)>;

struct Arrival {
  asio::ip::tcp::socket socket;
  std::string name;  // the peer as notes show it
  PairingClock::time_point heard_at;
  std::uint32_t ordinal;  // its place among the connections kept, from 1
  bool busy;              // taken in while another was heard or waiting
};

class Arrivals {
 public:
  static constexpr unsigned kAttemptsPerPass = 64;
  static constexpr std::size_t kMostQueued = 16;
  static constexpr std::uint32_t kNotedPerKind = 40;
  static constexpr std::uint32_t kFailuresToGiveUp = 20;

  // `slice` is how long a pass that waited sleeps after a failed accept.
  Arrivals(asio::ip::tcp::acceptor& acceptor, std::optional<asio::ip::address> only, NoteSink note,
           PairingClock::duration slice);

  // One pass of at most 64 accepts while at most 15 arrivals wait, the first waiting up to `wait`;
  // the give-up text once 20 accepts in a row have failed.
  asio::awaitable<std::optional<std::string>> take(PairingClock::duration wait, bool busy);

  bool empty() const { return queue_.empty(); }
  Arrival pop();
  std::uint32_t& failures_in_a_row() { return failures_in_a_row_; }
  // Notes the arrivals still waiting and closes them.
  void left();

 private:
  // Whether the listener has a connection within `wait`.
  asio::awaitable<bool> ready(PairingClock::duration wait);
  // The give-up text, or nothing, after a failed accept.
  std::optional<std::string> failed(const std::error_code& error);
  void arrived(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer, bool busy);

  asio::ip::tcp::acceptor& acceptor_;
  std::optional<asio::ip::address> only_;
  NoteSink note_;
  PairingClock::duration slice_;
  std::deque<Arrival> queue_;
  std::uint32_t failures_in_a_row_ = 0;
  std::uint32_t accepted_ = 0;
  std::uint32_t turned_away_ = 0;
  bool failure_noted_ = false;
};

// "a.b.c.d:port" for IPv4 and IPv4-mapped peers, else "[v6%scope]:port" (the scope when not 0).
std::string peer_name(const asio::ip::tcp::endpoint& peer);
// The peer's address without port: dotted IPv4 for IPv4 and IPv4-mapped, IPv6 with "%" and the
// scope for a link-local address with a scope, else the plain IPv6 text.
std::string peer_address(const asio::ip::address& peer);
// The address as IPv4 when it is IPv4-mapped.
asio::ip::address unmapped(const asio::ip::address& address);

}  // namespace brindle_device::pairing
