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

// Connections that send nothing wait without holding up the others: only an arrival that has sent
// something (or ended its connection) is served, a silent one makes room when the queue is full
// and it has waited a slice, and one silent for as long as a phone may take to ask for a code goes.
class Arrivals {
 public:
  static constexpr unsigned kAttemptsPerPass = 64;
  static constexpr std::size_t kMostQueued = 16;
  static constexpr std::uint32_t kNotedPerKind = 40;
  static constexpr std::uint32_t kFailuresToGiveUp = 20;

  // `slice` is how long a pass that waited sleeps after a failed accept, and how long a silent
  // arrival waits before it may make room; `no_code` how long a silent arrival may wait at all.
  Arrivals(asio::ip::tcp::acceptor& acceptor, std::optional<asio::ip::address> only, NoteSink note,
           PairingClock::duration slice, PairingClock::duration no_code);

  // One pass of at most 64 accepts while at most 15 arrivals wait (or a silent one makes room), the
  // first waiting up to `wait`; the give-up text once 20 accepts in a row have failed.
  asio::awaitable<std::optional<std::string>> take(PairingClock::duration wait, bool busy);

  // The oldest arrival that has sent something or ended its connection: the next to serve.
  std::optional<Arrival> pop_spoken();
  std::uint32_t& failures_in_a_row() { return failures_in_a_row_; }
  // Notes the arrivals still waiting and closes them.
  void left();

 private:
  // Whether the listener has a connection within `wait`.
  asio::awaitable<bool> ready(PairingClock::duration wait);
  // The give-up text, or nothing, after a failed accept.
  std::optional<std::string> failed(const std::error_code& error);
  void arrived(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer, bool busy);
  // Whether a connection waits on the listener now.
  bool pending() const;
  // Lets go of the arrivals silent for `no_code`.
  void drop_silent();
  // Lets go of the oldest arrival silent for a slice; false when there is none.
  bool make_room();
  // The note of an arrival let go unheard.
  void gone(const Arrival& arrival, const std::string& reason) const;

  asio::ip::tcp::acceptor& acceptor_;
  std::optional<asio::ip::address> only_;
  NoteSink note_;
  PairingClock::duration slice_;
  PairingClock::duration no_code_;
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
// Seconds with one digit after the point.
std::string seconds_text(PairingClock::duration elapsed);
// Why a connection silent for as long as a phone may take to ask for a code is let go.
inline constexpr const char* kNoCodeInTime = "it asked for no code in time";
// The note of a connection that ended before a code was shown: "<name> ended before a code was
// shown, after 1.5 s (12 bytes read, 0 written): <reason>".
std::string unheard_note(const std::string& name, PairingClock::duration elapsed, std::uint64_t read,
                         std::uint64_t written, const std::string& reason);
// Whether the peer has sent something, or ended or broken the connection.
bool spoken(const asio::ip::tcp::socket& socket);

}  // namespace brindle_device::pairing
