// Serving one arrival of a pairing accept: pair-setup with the phone as the pairable host, in
// rounds that keep the intake going, watch the cancel flag and keep the time limits.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "frame/replies.hpp"
#include "pairing/pairing_arrivals.hpp"
#include "pairing/pairing_failures.hpp"
#include "remote_pairing/pairable_host_info.hpp"
#include "remote_pairing/rp_pairing_file.hpp"

namespace brindle_device::pairing {

// The time limits of pairing; tests shorten them.
struct PairingLimits {
  // Every wait: an intake's wait for a connection, a round of an exchange, the pause after a
  // failed accept.
  std::chrono::milliseconds slice{250};
  // How long a connection may go without asking for a code.
  std::chrono::milliseconds no_code{25'000};
  // How long a shown code may go without being entered.
  std::chrono::milliseconds code{180'000};
};
PairingLimits& pairing_limits();

using AcceptEnd = std::variant<frame::PairedPhone, NotPaired>;

// What one accept call works with.
struct AcceptContext {
  const pelorus::remote_pairing::RpPairingFile& identity;
  const pelorus::remote_pairing::PairableHostInfo& info;
  const std::atomic<bool>& cancelled;
  NoteSink note;
  std::function<void(const std::string& code)> show_code;
  PairingLimits limits;
};

// Serves `arrival`: the accept's end, or nothing when the phone was let go before any code was
// shown and the accept goes on.
asio::awaitable<std::optional<AcceptEnd>> serve(Arrival arrival, Arrivals& arrivals, const AcceptContext& context);

}  // namespace brindle_device::pairing
