// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/device/pairing_setup.hpp"

#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <stdexcept>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"

namespace tools::phone::device {

namespace {
constexpr std::size_t kCodeLength = 6;
constexpr std::size_t kKeyLength = 32;
}  // namespace

// The length test comes first because std::all_of is true for an empty string. Comparing with '0'
// and '9' directly keeps the test independent of the locale: "012345" passes, "12 456" and
// "1234567" do not.
bool isPairingCode(const std::string& code) {
  return code.size() == kCodeLength &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// As a coroutine this keeps only a reference to `identity`, so the caller's object must live until
// the awaitable finishes; the other arguments are copied into the frame.
asio::awaitable<HostRecord> pairWithMac(asio::ip::tcp::endpoint mac, std::function<std::string()> code,
                                        const remote_pairing::PhoneIdentity& identity,
                                        std::optional<asio::ip::address> from) {
  std::unique_ptr<pelorus::TcpStream> stream;
  try {
    if (!from) {
      stream = co_await pelorus::connect_tcp(co_await asio::this_coro::executor, mac);
    } else {
      // Constructing the socket with an endpoint opens and binds it in one step; port 0 lets the
      // system choose the local port. The address must be of the same family as `mac`.
      asio::ip::tcp::socket socket(co_await asio::this_coro::executor, asio::ip::tcp::endpoint(*from, 0));
      co_await socket.async_connect(mac, asio::use_awaitable);
      stream = std::make_unique<pelorus::TcpStream>(std::move(socket));
    }
  } catch (const pelorus::PelorusError& e) {
    throw std::runtime_error("cannot reach the Mac's pairing listener: " + e.display());
  } catch (const std::system_error& e) {
    // Asio reports a failed bind or connect as std::system_error, so both ways of connecting end
    // in the same message.
    throw std::runtime_error("cannot reach the Mac's pairing listener: " + std::string(e.what()));
  }
  remote_pairing::PhonePairing pairing(*stream, identity);
  remote_pairing::SetupOutcome outcome;
  // Filled by the callback below and kept outside it, so that a refusal can name the code that was
  // sent.
  std::string entered;
  try {
    // Given only the Mac's address, the phone takes the Mac's description as it comes.
    outcome = co_await pairing.pair_setup(
        [&] {
          std::string given = code();
          if (!isPairingCode(given)) throw std::runtime_error("the pairing code is six digits, not \"" + given + "\"");
          entered = given;
          return given;
        },
        std::nullopt);
  } catch (const pelorus::PelorusError& e) {
    throw std::runtime_error("the Mac ended pairing: " + e.display());
  }
  // The refusal is tested first, so a wrong code is reported as such and not as a bad proof. The
  // record is built only after the proof, the key length and the signature have all passed.
  if (outcome.refused_with_error) throw std::runtime_error("the Mac refused the code " + entered);
  if (!outcome.server_proof_ok) throw std::runtime_error("the Mac's proof of the code is wrong");
  if (outcome.mac_public_key.size() != kKeyLength || !outcome.mac_signature_ok)
    throw std::runtime_error("the Mac's signature of its identity does not verify");
  co_return HostRecord{outcome.mac_identifier, outcome.mac_public_key};
}

}  // namespace tools::phone::device
