// The Mac as the pairable host: answers a phone's handshake and runs the
// accessory side of manual pair-setup (SRP-6a, then the identity exchange).
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "crypto/random.hpp"
#include "plist/value.hpp"
#include "remote_pairing/pairable_host_info.hpp"
#include "remote_pairing/peer_device.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "remote_pairing/socket.hpp"
#include "remote_pairing/tlv.hpp"

namespace pelorus::remote_pairing {

// Shows the six-character code to the user; pair-setup waits for it.
using CodeCallback = std::function<asio::awaitable<void>(const std::string& code)>;

// The code used when pin-less pairing is allowed, unless the caller sets another.
inline constexpr const char* kDefaultPinlessCode = "000000";

// Cuts `bytes` into entries of `type` of at most 255 bytes; none for empty input.
std::vector<tlv::TLV8Entry> chunk_tlv(tlv::PairingDataComponentType type, ByteView bytes);

class PairableHost {
 public:
  // `socket` should be labelled kOriginDevice.
  PairableHost(RpPairingSocket socket, PairableHostInfo info, crypto::RandomSource& random = crypto::system_random(),
               std::string pinless_code = kDefaultPinlessCode);
  ~PairableHost();
  PairableHost(const PairableHost&) = delete;
  PairableHost& operator=(const PairableHost&) = delete;

  // Runs the handshake and pair-setup; fills the phone's key, identifier and
  // alt IRK into `record` and gives the phone's description.
  asio::awaitable<PeerDevice> accept(RpPairingFile& record, CodeCallback show_code);

  asio::awaitable<void> send_plain(const plist::Value& payload);
  asio::awaitable<std::vector<tlv::TLV8Entry>> recv_pairing_tlv();
  asio::awaitable<void> send_pairing_tlv(const std::vector<tlv::TLV8Entry>& entries);

  const PairableHostInfo& info() const { return info_; }
  const Bytes& session_key() const { return session_key_; }
  const std::optional<PeerDevice>& last_peer() const { return last_peer_; }
  std::uint64_t sequence_number() const { return sequence_; }

 private:
  // Steps of accept: the handshake, SRP up to M4 (giving K), then M5 and M6.
  asio::awaitable<void> answer_handshake();
  asio::awaitable<Bytes> run_srp(const CodeCallback& show_code);
  asio::awaitable<PeerDevice> exchange_identities(RpPairingFile& record, const Bytes& session_key);
  std::string choose_code();
  plist::Dictionary handshake_reply() const;

  RpPairingSocket socket_;
  PairableHostInfo info_;
  crypto::RandomSource& random_;
  std::string pinless_code_;
  Bytes session_key_;
  std::optional<PeerDevice> last_peer_;
  std::uint64_t sequence_ = 0;
};

// The first State entry must carry `expected`. PelorusError (UnexpectedResponse).
void expect_state(std::span<const tlv::TLV8Entry> entries, std::uint8_t expected);
// PelorusError (UnexpectedResponse) when any entry is an ErrorResponse.
void ensure_no_error(std::span<const tlv::TLV8Entry> entries);
// The inner TLV8 of M6: identifier, public key, signature, OPACK Info.
Bytes build_accessory_identity_tlv(const PairableHostInfo& info, const RpPairingFile& record, ByteView session_key);

}  // namespace pelorus::remote_pairing
