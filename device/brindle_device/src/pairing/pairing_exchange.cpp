/*
 * Runs one exchange as two coroutines on the same executor: the pairable host, which talks to the
 * phone, and a loop of timed rounds beside it. The host's completion handler stores its result in
 * `finished_` and wakes the loop through a timer. `run` doesn't return before that result is
 * there, because the host works on the stream, the timer and the record that `run` and its object
 * own.
 */
#include "pairing/pairing_exchange.hpp"

#include <asio/redirect_error.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/streams.hpp"
#include "core/utf8.hpp"
#include "pairing/pairing_counted.hpp"
#include "pairing/pairing_failures.hpp"
#include "remote_pairing/responder.hpp"

namespace brindle_device::pairing {

using namespace frame;

namespace {

using pelorus::remote_pairing::PairableHost;
using pelorus::remote_pairing::PeerDevice;
using pelorus::remote_pairing::RpPairingFile;
using pelorus::remote_pairing::RpPairingSocket;

constexpr const char* kNoKey = "the device paired without giving a key to know it by: nothing was kept";
constexpr const char* kNotText = "the pairing isn't text";

// One exchange: the responder running beside the rounds, and what the rounds need of it.
class Exchange {
 public:
  Exchange(Arrival arrival, Arrivals& arrivals, const AcceptContext& context)
      : arrival_(std::move(arrival)), arrivals_(arrivals), context_(context), record_(context.identity) {}

  asio::awaitable<std::optional<AcceptEnd>> run() {
    // A phone that is already gone has no remote address; the address stays empty and the exchange
    // goes on.
    std::error_code unreadable;
    const auto peer = arrival_.socket.remote_endpoint(unreadable);
    address_ = unreadable ? std::string() : peer_address(peer.address());
    start_ = PairingClock::now();
    if (arrival_.busy && noted())
      context_.note(arrival_.name + " was heard after " + seconds_text(start_ - arrival_.heard_at) +
                    " s: another connection was heard until then");
    const auto executor = co_await asio::this_coro::executor;
    auto counted =
        std::make_unique<Counted>(std::make_unique<pelorus::TcpStream>(std::move(arrival_.socket)), traffic_);
    // Kept before ownership moves into `host`, so that the rounds can still close the stream.
    stream_ = counted.get();
    PairableHost host(RpPairingSocket(std::move(counted), pelorus::remote_pairing::kOriginDevice), context_.info);
    asio::steady_timer wake(executor);
    wake_ = &wake;
    asio::co_spawn(executor, host.accept(record_, [this](const std::string& code) { return shown(code); }),
                   [this](std::exception_ptr error, PeerDevice phone) {
                     if (error)
                       finished_ = error;
                     else
                       finished_ = std::move(phone);
                     // Ends a pause early. If the loop isn't pausing, this does nothing and the
                     // next look at `finished_` finds the result.
                     wake_->cancel();
                   });
    const Round round = co_await rounds();
    // Closing makes the host's pending read or write end; the loop below then waits for its
    // completion handler. Returning sooner would destroy `host`, `wake` and the record under a
    // running coroutine.
    if (!finished_) stream_->close();
    while (!finished_) co_await pause();
    // A result the host delivers after the rounds ended the exchange is not looked at: a cancel or
    // timeout stands.
    if (round == Round::ended) co_return std::move(end_);
    if (round == Round::dropped) co_return std::nullopt;
    co_return outcome();
  }

 private:
  // Holds back the notes on late hearing and on unheard phones for later arrivals, but not the
  // note that a code was asked for.
  bool noted() const { return arrival_.ordinal <= Arrivals::kNotedPerKind; }

  asio::awaitable<void> pause() {
    wake_->expires_after(context_.limits.slice);
    std::error_code woken;  // cancelled when the responder finishes
    co_await wake_->async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }

  asio::awaitable<void> shown(const std::string& code) {
    // Starts the code's time limit; being asked for another code would start it again.
    code_shown_ = PairingClock::now();
    context_.show_code(code);
    context_.note(arrival_.name + " asked for a code");
    co_return;
  }

  void hear(const std::string& reason) const {
    if (!noted()) return;
    context_.note(unheard_note(arrival_.name, PairingClock::now() - start_, traffic_->read.load(),
                               traffic_->written.load(), reason));
  }

  // How the rounds of an exchange came to an end.
  enum class Round { responder_done, dropped, ended };

  // Rounds until the responder finishes or a round ends the exchange (`end_` set when it ends
  // the accept too).
  asio::awaitable<Round> rounds() {
    // Once a take gives up or leaves failures counted, this exchange takes no more arrivals; the
    // count is cleared so that those failures don't carry over.
    bool take_while_busy = true;
    while (true) {
      co_await pause();
      if (finished_) co_return Round::responder_done;
      if (take_while_busy) {
        const auto give_up = co_await arrivals_.take(PairingClock::duration::zero(), true);
        take_while_busy = !give_up && arrivals_.failures_in_a_row() == 0;
      }
      arrivals_.failures_in_a_row() = 0;
      // The host may have finished while the take was awaited. Its result goes before the cancel
      // flag and the time limits.
      if (finished_) co_return Round::responder_done;
      if (context_.cancelled) {
        if (!code_shown_) hear("the wait ended");
        end_ = NotPaired("cancelled");
        co_return Round::ended;
      }
      const auto now = PairingClock::now();
      // Limits are looked at once a round, so they end an exchange slightly late: with the default
      // 250 ms slice, the 25 s limit takes effect in the first round at or after 25 s. Once a code
      // is shown only the code limit counts, from that moment: a code shown at 20 s has until 200
      // s.
      if (!code_shown_ && now - start_ >= context_.limits.no_code) {
        hear(kNoCodeInTime);
        co_return Round::dropped;
      }
      if (code_shown_ && now - *code_shown_ >= context_.limits.code) {
        end_ = NotPaired(kCodeTimedOut, true);
        co_return Round::ended;
      }
    }
  }

  // How the accept goes on once the responder finished by itself.
  std::optional<AcceptEnd> outcome() {
    // An error before any code only leaves a note and lets the accept go on; after a code it ends
    // the accept.
    if (auto* error = std::get_if<std::exception_ptr>(&*finished_)) {
      if (code_shown_) return after_code(*error);
      hear(before_code(*error));
      return std::nullopt;
    }
    if (!record_.peer_public_key()) return NotPaired(kNoKey);
    const pelorus::Bytes text = record_.to_bytes();
    const std::string pairing(text.begin(), text.end());
    if (!pelorus::valid_utf8(pairing)) return NotPaired(kNotText);
    const PeerDevice& phone = std::get<PeerDevice>(*finished_);
    return PairedPhone{phone.udid, phone.name, phone.model, address_, pairing};
  }

  Arrival arrival_;
  Arrivals& arrivals_;
  const AcceptContext& context_;
  RpPairingFile record_;  // the exchange's copy of the identity, filled in by the responder
  std::shared_ptr<Traffic> traffic_ = std::make_shared<Traffic>();
  // This and `wake_` point at objects that live inside `run`, so they are valid only while it
  // runs.
  Counted* stream_ = nullptr;
  asio::steady_timer* wake_ = nullptr;
  std::string address_;
  PairingClock::time_point start_;
  std::optional<PairingClock::time_point> code_shown_;
  // Empty as long as the host runs; `run` relies on it being set on success and on failure alike.
  std::optional<std::variant<PeerDevice, std::exception_ptr>> finished_;
  std::optional<AcceptEnd> end_;
};

}  // namespace

// One changeable value for the whole process. An accept copies it into its context, so a change
// reaches later accepts, not a running one.
PairingLimits& pairing_limits() {
  static PairingLimits values;
  return values;
}

asio::awaitable<std::optional<AcceptEnd>> serve(Arrival arrival, Arrivals& arrivals, const AcceptContext& context) {
  Exchange exchange(std::move(arrival), arrivals, context);
  co_return co_await exchange.run();
}

}  // namespace brindle_device::pairing
