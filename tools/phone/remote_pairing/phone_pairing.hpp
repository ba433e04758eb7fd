// The phone's side of RemotePairing: pair-setup as the initiator
// (against PairableHost) and pair-verify as the responder (against
// RemotePairingClient), with switches that make it misbehave.
//
// Its framing and TLV8 are written here from scratch; the cryptography and
// OPACK come from the library's own (vector-tested) modules.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "crypto/crypto.hpp"
#include "crypto/random.hpp"
#include "plist/value.hpp"
#include "tools/phone/remote_pairing/mac_checks.hpp"

namespace tools::phone::remote_pairing {

using nlohmann::json;

// TLV8 records as (type, value), fragments joined on read.
struct PhoneTlv {
  std::vector<std::pair<std::uint8_t, pelorus::Bytes>> records;

  void add(std::uint8_t type, pelorus::ByteView value);
  pelorus::Bytes encode() const;
  static PhoneTlv decode(pelorus::ByteView bytes);
  bool has(std::uint8_t type) const;
  pelorus::Bytes get(std::uint8_t type) const;
};

namespace tlv_type {
inline constexpr std::uint8_t Method = 0, Identifier = 1, Salt = 2, PublicKey = 3, Proof = 4, EncryptedData = 5,
                              State = 6, Error = 7, Signature = 10, Info = 17;
}

// The phone's long-term identity.
struct PhoneIdentity {
  pelorus::crypto::Ed25519KeyPair keys = pelorus::crypto::ed25519_generate(pelorus::crypto::system_random());
  std::string identifier = "A1B2C3D4-0000-4000-8000-PHONE0000001";
  pelorus::Bytes alt_irk = pelorus::Bytes(16, 0x5C);
  std::string account_id = "account-7";
  std::string model = "iPhone17,2";
  std::string name = "Test Phone";
  std::string udid = "00008140-0011223344556677";
};

// What the phone knows of the Mac it pairs with (from its announcement): the Mac's handshake reply
// and its M6 must say the same, or the phone refuses them naming the field.
struct PairableMac {
  std::string name;
  std::string model;
  std::string udid;
  std::string identifier;
  bool allows_pinless_pairing = false;
  std::uint64_t wire_protocol_version = 26;
};

// What the phone does wrong in pair-setup.
struct SetupMisbehaviour {
  bool wrong_code = false;
  bool bad_signature = false;
  bool small_order_key = false;
  bool omit_public_key = false;
  bool omit_udid = false;
  bool corrupt_m5 = false;
  bool replay_m3_as_m5 = false;
  bool repeat_m1 = false;
  bool bad_proof = false;    // the right code, a corrupted proof
  bool zero_public = false;  // A = N, which is 0 modulo N
};

struct SetupOutcome {
  bool refused_with_error = false;  // M4 carried ErrorResponse 02
  bool server_proof_ok = false;
  std::string mac_identifier;
  pelorus::Bytes mac_public_key;
  pelorus::plist::Dictionary mac_info;
  bool mac_signature_ok = false;
  std::vector<std::uint64_t> mac_sequence_numbers;
  std::vector<std::string> mac_origins;
  std::vector<pelorus::Bytes> srp_transcript;  // salt, B, A and the phone's proof, as they crossed
};

struct VerifyMisbehaviour {
  bool refuse_m1 = false;  // answer M1 with ErrorResponse
  bool bad_signature = false;
  std::string claimed_identifier{};  // sign with another identifier when set
  bool small_order_ephemeral = false;
  bool short_ephemeral = false;                 // 31-byte ephemeral key
  bool fragment_encrypted = false;              // EncryptedData as 255 + rest
  bool refuse_m3 = false;                       // answer M3 with ErrorResponse
  bool reject_m3 = false;                       // answer M3 with pairingRejectedWithError
  std::optional<pelorus::Bytes> replayed_m2{};  // send these M2 bytes instead
  bool corrupt_listener_reply = false;
  json port = 62078;
  // When set: M3 must name this Mac, or M4 refuses it.
  std::string mac_identifier{};
  // When set: the listener's port, opened for the session's key once the request was checked.
  std::function<std::uint16_t(const pelorus::Bytes& key)> open_listener{};
};

struct VerifyOutcome {
  bool mac_signature_ok = false;
  std::string mac_identifier;
  pelorus::Bytes shared_secret;
  pelorus::Bytes m2_sent;
  std::size_t verify_failed_notices = 0;
  std::string listener_key;
  std::uint64_t listener_nonce_counter = ~0ull;
  std::vector<std::uint64_t> mac_sequence_numbers;
  std::vector<std::string> mac_origins;
};

class PhonePairing {
 public:
  explicit PhonePairing(pelorus::ReadWrite& stream, PhoneIdentity identity = {})
      : stream_(stream), id_(std::move(identity)) {}

  const PhoneIdentity& identity() const { return id_; }

  // Pair-setup as the phone; `code` gives the code the Mac showed. Without `mac` the phone takes the
  // Mac's description as it comes.
  asio::awaitable<SetupOutcome> pair_setup(std::function<std::string()> code, std::optional<PairableMac> mac,
                                           SetupMisbehaviour bad = {});

 private:
  PhoneTlv build_m5(pelorus::ByteView k, pelorus::ByteView enc, const SetupMisbehaviour& bad);

 public:
  // -- pair-verify as the phone ------------------------------------------------

  // Answers the handshake, M1 and M3 and one createListener; the Mac's key
  // is `mac_public_key` (what pair-setup gave the phone).
  asio::awaitable<VerifyOutcome> pair_verify(pelorus::ByteView mac_public_key, VerifyMisbehaviour bad = {});

 private:
  // The Mac's next message with its envelope checked: exactly "message", "originatedBy" and
  // "sequenceNumber", from the Mac's side, numbered one after the one before (so a replayed or
  // reordered message is refused). Its plain payload
  // is also kept in `last_` (for an encrypted one, its "message") with the keys in the order they came.
  template <class Outcome>
  asio::awaitable<json> receive(Outcome& out);

  static void check_verify_handshake(const ordered_json& payload);

  // The TLV8 bytes of a pair-verify message, its pairing data checked field by field.
  static pelorus::Bytes verify_data(const ordered_json& payload, bool start);

  void check_listener_request(pelorus::ByteView plain, VerifyOutcome& out) const;

  asio::awaitable<void> send(const json& payload);

  asio::awaitable<void> send_setup(const PhoneTlv& tlv, bool start);

  // The TLV8 bytes of the Mac's next pair-setup message, its pairing data checked field by field.
  asio::awaitable<pelorus::Bytes> receive_setup(SetupOutcome& out);

  // The Mac's handshake reply as its socket writes it: keys sorted, every field of its kind, and
  // its description of itself the one the phone knows.
  static void check_setup_handshake(const ordered_json& payload, const std::optional<PairableMac>& mac);

  // M6's Info: an OPACK dictionary of exactly these keys, in this order, of these types, naming
  // the Mac the phone knows.
  static pelorus::plist::Dictionary check_mac_info(pelorus::ByteView opack_bytes, const std::string& identifier,
                                                   const std::optional<PairableMac>& known);

  asio::awaitable<void> send_verify_raw(const pelorus::Bytes& tlv);
  asio::awaitable<void> send_verify(const PhoneTlv& tlv);

  // {"event":{"_0":{"pairVerifyFailed":{}}}} exactly; false for another event.
  static bool is_notice(const ordered_json& payload);

  // Reads verify-failed notices until the Mac closes the connection.
  asio::awaitable<void> count_notices(VerifyOutcome& out);

  static constexpr std::uint64_t kMacWireProtocolVersion = 19;

  pelorus::ReadWrite& stream_;
  PhoneIdentity id_;
  std::uint64_t sequence_ = 0;
  std::uint64_t mac_sequence_ = 0;
  std::string mac_origin_ = "host";
  ordered_json last_;
};

}  // namespace tools::phone::remote_pairing
