/*
 * Answers a phone that wants to pair and takes it through pair-setup messages M1 to M6. accept()
 * runs three steps in a fixed order on one socket: the handshake, an SRP exchange that proves both
 * sides know the same code and yields a session key, and an identity exchange whose encryption key
 * and signed data come from that session key. A failed step throws, and the host stores the
 * session key and peer description only after the last one. Outgoing messages share one sequence
 * counter, and incoming pairing messages must carry the expected state number, so a repeated or
 * misplaced one ends the pairing.
 */
#include "remote_pairing/label_nonce.hpp"
#include "remote_pairing/responder.hpp"

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>

#include "core/pelorus_error.hpp"
#include "core/log.hpp"
#include "crypto/crypto.hpp"
#include "remote_pairing/remote_pairing_error.hpp"
#include "remote_pairing/opack.hpp"
#include "remote_pairing/payload_path.hpp"
#include "remote_pairing/srp.hpp"
#include "core/utf8.hpp"

namespace pelorus::remote_pairing {
namespace {

using tlv::PairingDataComponentType;
using tlv::TLV8Entry;

// Goes into the verifier and into the check of the client's proof; the phone must use the same
// name or the proofs differ.
constexpr std::string_view kSrpUser = "Pair-Setup";
constexpr std::string_view kSetupKind = "setupManualPairing";
constexpr std::uint64_t kMinimumWireProtocolVersion = 8;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kPrivateValueSize = 32;
constexpr std::uint32_t kCodeRange = 1000000;

// `salt` and `info` separate the keys drawn from one input: changing either label gives an
// unrelated key, so both must match the phone's.
Bytes hkdf32(ByteView key, std::string_view salt, std::string_view info) {
  return crypto::hkdf(crypto::Hash::Sha512, key, as_bytes(salt), as_bytes(info), 32);
}

TLV8Entry state(std::uint8_t n) { return {{n}, PairingDataComponentType::State}; }

plist::Dictionary nest(std::string_view key, plist::Value inner) {
  plist::Dictionary d;
  d.insert(std::string(key), std::move(inner));
  return d;
}

std::string bt_address(const std::array<std::uint8_t, 6>& mac) {
  // Six pairs of hex digits, five colons and the terminating zero make 18 bytes.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

// Wipes the listed buffers when the scope ends, also when an exception leaves a coroutine half
// way. It holds plain pointers, so declare it after the buffers it names: it is then destroyed
// first, while they still exist.
struct Wiper {
  std::vector<Bytes*> secrets;
  ~Wiper() {
    for (Bytes* s : secrets) crypto::wipe(*s);
  }
};

[[noreturn]] void fail(RemotePairingError error) { throw_error(std::move(error)); }

// The phone's Ed25519 key and identifier from M5, once its signature over
// X | identifier | key checks out; nothing when M5 carries no key.
struct PhoneKey {
  crypto::Key32 public_key;
  std::string identifier;
};

std::optional<PhoneKey> verify_phone_identity(std::span<const TLV8Entry> identity, ByteView session_key) {
  if (!tlv::find(identity, PairingDataComponentType::PublicKey)) return std::nullopt;
  Bytes identifier = tlv::collect_component_data(identity, PairingDataComponentType::Identifier);
  Bytes public_key = tlv::collect_component_data(identity, PairingDataComponentType::PublicKey);
  Bytes signature = tlv::collect_component_data(identity, PairingDataComponentType::Signature);
  Bytes signed_data = hkdf32(session_key, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
  append(signed_data, identifier);
  append(signed_data, public_key);
  // The length comes first because the copy into the fixed-size Key32 below relies on it. The
  // point check refuses keys such as small-order points before their signature is looked at.
  if (public_key.size() != 32 || !is_ed25519_point(public_key))
    fail(RemotePairingError::peer_not_verified("pair-setup public key"));
  if (signature.size() != 64 || !crypto::ed25519_verify(public_key, signed_data, signature))
    fail(RemotePairingError::peer_not_verified("pair-setup signature"));
  // The identifier arrives as raw bytes but is kept as text, so one that isn't valid UTF-8 is
  // refused.
  if (first_invalid_utf8(identifier)) fail(RemotePairingError::peer_not_verified("pair-setup identifier"));
  PhoneKey out;
  std::copy(public_key.begin(), public_key.end(), out.public_key.begin());
  out.identifier.assign(identifier.begin(), identifier.end());
  return out;
}

}  // namespace

std::vector<TLV8Entry> chunk_tlv(PairingDataComponentType type, ByteView bytes) {
  std::vector<TLV8Entry> out;
  // A TLV8 length field is one byte, so longer values are split into neighbouring entries of one
  // type: 384 bytes give 255 and 129, while exactly 255 give a single entry.
  for (std::size_t offset = 0; offset < bytes.size(); offset += 255) {
    ByteView piece = bytes.subspan(offset, std::min<std::size_t>(255, bytes.size() - offset));
    out.push_back({Bytes(piece.begin(), piece.end()), type});
  }
  return out;
}

void expect_state(std::span<const TLV8Entry> entries, std::uint8_t expected) {
  // A State entry that is absent and one with an empty value are treated alike and reported as
  // None. Only the first byte is compared.
  const TLV8Entry* found = tlv::find(entries, PairingDataComponentType::State);
  if (found && !found->value.empty() && found->value[0] == expected) return;
  std::string got = found && !found->value.empty() ? "Some(" + std::to_string(found->value[0]) + ")" : "None";
  throw PelorusError::unexpected_response("unexpected pair-setup state: expected " + std::to_string(expected) +
                                          ", got " + got);
}

// Run it before expect_state() where the phone may report an error, so that the exception shows
// the phone's entries and not just a state mismatch.
void ensure_no_error(std::span<const TLV8Entry> entries) {
  if (tlv::find(entries, PairingDataComponentType::ErrorResponse))
    throw PelorusError::unexpected_response("device returned pairing error: " + tlv::debug(entries));
}

Bytes build_accessory_identity_tlv(const PairableHostInfo& info, const RpPairingFile& record, ByteView session_key) {
  Bytes sign_key = hkdf32(session_key, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
  // What gets signed is the derived key, then the identifier, then the public key, the mirror of
  // verify_phone_identity() with the Accessory labels. The derived key ties the signature to this
  // session.
  Bytes signed_data = sign_key;
  crypto::wipe(sign_key);
  append(signed_data, as_bytes(record.identifier()));
  append(signed_data, record.e_public_key());
  crypto::Signature64 signature = record.sign(signed_data);

  plist::Dictionary details;
  details.insert("altIRK", Bytes(info.alt_irk.begin(), info.alt_irk.end()));
  details.insert("btAddr", bt_address(info.mac));
  details.insert("mac", Bytes(info.mac.begin(), info.mac.end()));
  details.insert("remotepairing_serial_number", info.serial_number);
  details.insert("accountID", record.identifier());
  details.insert("remotepairing_udid", info.udid);
  details.insert("model", info.model);
  details.insert("name", info.name);

  std::vector<TLV8Entry> entries{
      {to_bytes(record.identifier()), PairingDataComponentType::Identifier},
      {Bytes(record.e_public_key().begin(), record.e_public_key().end()), PairingDataComponentType::PublicKey},
      {Bytes(signature.begin(), signature.end()), PairingDataComponentType::Signature},
  };
  for (TLV8Entry& e :
       chunk_tlv(PairingDataComponentType::Info, opack::plist_to_opack(plist::Value(std::move(details)))))
    entries.push_back(std::move(e));
  return tlv::serialize_tlv8(entries);
}

PairableHost::PairableHost(RpPairingSocket socket, PairableHostInfo info, crypto::RandomSource& random,
                           std::string pinless_code)
    : socket_(std::move(socket)), info_(std::move(info)), random_(random), pinless_code_(std::move(pinless_code)) {}

PairableHost::~PairableHost() { crypto::wipe(session_key_); }

asio::awaitable<void> PairableHost::send_plain(const plist::Value& payload) {
  // The counter moves on only after a completed send, so a send that throws leaves it unchanged. A
  // full pairing uses 0 for the handshake reply and 1, 2 and 3 for M2, M4 and M6.
  co_await socket_.send_plain(payload, sequence_);
  ++sequence_;
}

asio::awaitable<std::vector<TLV8Entry>> PairableHost::recv_pairing_tlv() {
  plist::Value message = co_await socket_.recv_plain();
  const plist::Value* data = at_path(message, {"event", "_0", "pairingData", "_0", "data"});
  if (!data) throw PelorusError::unexpected_response("missing event._0.pairingData._0.data in device message");
  std::optional<Bytes> bytes = RpPairingSocket::deserialize_bytes(*data);
  if (!bytes) throw PelorusError::unexpected_response("failed to deserialize pairing data bytes");
  co_return tlv::deserialize_tlv8(*bytes);
}

asio::awaitable<void> PairableHost::send_pairing_tlv(const std::vector<TLV8Entry>& entries) {
  plist::Dictionary data;
  data.insert("data", RpPairingSocket::serialize_bytes(tlv::serialize_tlv8(entries)));
  data.insert("kind", std::string(kSetupKind));
  data.insert("startNewSession", false);
  co_await send_plain(nest("event", nest("_0", nest("pairingData", nest("_0", data)))));
}

std::string PairableHost::choose_code() {
  if (info_.allows_pinless_pairing) return pinless_code_;
  // Rejection sampling keeps every code equally likely.
  constexpr std::uint32_t kLimit = UINT32_MAX - UINT32_MAX % kCodeRange;
  // 2^32 isn't a multiple of 1000000, so a plain remainder would favour low codes. Draws of
  // 4294000000 and above are repeated; below that each code has the same 4294 source values, and a
  // draw of 4242 becomes "004242".
  std::uint32_t value;
  do {
    std::uint8_t raw[4];
    random_.fill(raw);
    value = load_le32(raw);
    crypto::wipe(raw);
  } while (value >= kLimit);
  char code[8];
  std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(value % kCodeRange));
  std::string out(code);
  crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(code), sizeof code));
  return out;
}

plist::Dictionary PairableHost::handshake_reply() const {
  plist::Dictionary options;
  options.insert("allowsPairSetup", true);
  options.insert("allowsPinlessPairing", info_.allows_pinless_pairing);
  options.insert("allowsIncomingTunnelConnections", false);
  options.insert("allowsUpgradeOfLockdownPairings", false);
  options.insert("allowsSharingSensitiveInfo", false);
  plist::Dictionary peer;
  peer.insert("udid", info_.udid);
  peer.insert("deviceKVSIncludesSensitiveInfo", false);
  peer.insert("identifier", info_.identifier);
  peer.insert("name", info_.name);
  peer.insert("model", info_.model);
  plist::Dictionary handshake;
  handshake.insert("wireProtocolVersion", std::uint64_t{info_.wire_protocol_version});
  handshake.insert("minimumSupportedWireProtocolVersion", kMinimumWireProtocolVersion);
  handshake.insert("deviceOptions", std::move(options));
  handshake.insert("peerDeviceInfo", std::move(peer));
  plist::Dictionary response;
  response.insert("forRequestIdentifier", std::uint64_t{0});
  response.insert("_1", nest("handshake", nest("_0", handshake)));
  return nest("response", response);
}

asio::awaitable<void> PairableHost::answer_handshake() {
  log().debug("Waiting for device handshake request");
  plist::Value request = co_await socket_.recv_plain();
  log().debug("Handshake request: {}", plist::render_for_log(request));
  const plist::Value* handshake = at_path(request, {"request", "_0", "handshake", "_0"});
  if (!handshake) throw PelorusError::unexpected_response("missing request._0.handshake._0 in device handshake");
  // Only an explicit true is refused; a missing option or one that isn't a boolean passes as no
  // request for pair-verify.
  const plist::Value* attempt = at_path(*handshake, {"hostOptions", "attemptPairVerify"});
  if (attempt && attempt->as_boolean() == true)
    throw PelorusError::unexpected_response(
        "device requested pair-verify; only device-initiated pair-setup is supported");
  plist::Dictionary reply = handshake_reply();
  log().debug("Sending handshake response: {}", plist::render_for_log(reply));
  co_await send_plain(reply);
}

asio::awaitable<Bytes> PairableHost::run_srp(const CodeCallback& show_code) {
  log().debug("Waiting for pair-setup M1");
  expect_state(co_await recv_pairing_tlv(), 1);

  const srp::Params params = srp::pair_setup_params();
  Bytes salt = crypto::random_bytes(random_, kSaltSize);
  std::string code = choose_code();
  Bytes verifier = srp::compute_verifier(params, kSrpUser, code, salt);
  Wiper wiper{{&verifier}};
  std::unique_ptr<srp::Server> server;
  do {  // a B with a leading zero byte is drawn again, so B never needs padding
    Bytes b = crypto::random_bytes(random_, kPrivateValueSize);
    server = std::make_unique<srp::Server>(params, verifier, b);
    crypto::wipe(b);
  } while (server->public_key().size() != srp::prime_length(params));

  // M2 is held back until the callback finishes, so the code is out before the phone receives the
  // salt and B. The callback gets a reference to a string that is wiped right afterwards, so it
  // must copy what it wants to keep.
  co_await show_code(code);
  crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(code.data()), code.size()));

  log().debug("Sending pair-setup M2 (salt + B)");
  std::vector<TLV8Entry> m2{state(2), {salt, PairingDataComponentType::Salt}};
  for (TLV8Entry& e : chunk_tlv(PairingDataComponentType::PublicKey, server->public_key())) m2.push_back(std::move(e));
  co_await send_pairing_tlv(m2);

  log().debug("Waiting for pair-setup M3");
  std::vector<TLV8Entry> m3 = co_await recv_pairing_tlv();
  ensure_no_error(m3);
  expect_state(m3, 3);
  Bytes client_public = tlv::collect_component_data(m3, PairingDataComponentType::PublicKey);
  Bytes client_proof = tlv::collect_component_data(m3, PairingDataComponentType::Proof);
  if (client_public.empty() || client_proof.empty())
    throw PelorusError::unexpected_response("pair-setup M3 missing public key or proof");
  // A value that is zero modulo N would make the shared secret zero whatever the code, so the run
  // stops here and no reply goes out.
  if (!server->process_client_public(client_public, kSrpUser, salt)) {
    log().warn("SRP process_reply failed: {}", "client public value is zero modulo N");
    fail(RemotePairingError::srp_auth_failed());
  }
  if (!server->verify_client_proof(client_proof)) {
    log().warn("SRP client proof verification failed (wrong PIN?)");
    // The phone is told of a wrong code before the exception leaves, so that it doesn't wait for a
    // server proof that never comes. If this send fails, its error is thrown in place of
    // SrpAuthFailed.
    std::vector<TLV8Entry> refusal{state(4), {{0x02}, PairingDataComponentType::ErrorResponse}};
    co_await send_pairing_tlv(refusal);
    fail(RemotePairingError::srp_auth_failed());
  }

  log().debug("Sending pair-setup M4 (server proof)");
  std::vector<TLV8Entry> m4{state(4), {server->server_proof(), PairingDataComponentType::Proof}};
  co_await send_pairing_tlv(m4);
  co_return server->session_key();
}

asio::awaitable<PeerDevice> PairableHost::exchange_identities(RpPairingFile& record, const Bytes& session_key) {
  Bytes encryption_key = hkdf32(session_key, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
  Wiper wiper{{&encryption_key}};

  log().debug("Waiting for pair-setup M5 (device identity)");
  std::vector<TLV8Entry> m5 = co_await recv_pairing_tlv();
  ensure_no_error(m5);
  expect_state(m5, 5);
  // Both directions use one key, so the nonces must differ: M5 takes the label PS-Msg05 and M6
  // takes PS-Msg06. Opening fails as a whole when the tag doesn't match, and nothing of the
  // content is read.
  std::optional<Bytes> inner =
      crypto::chacha20_poly1305_open(encryption_key, label_nonce("PS-Msg05"), {},
                                     tlv::collect_component_data(m5, PairingDataComponentType::EncryptedData));
  if (!inner) {
    log().warn("Failed to decrypt pair-setup M5: {}", "authentication tag mismatch");
    fail(RemotePairingError::chacha_encryption());
  }
  std::vector<TLV8Entry> identity = tlv::deserialize_tlv8(*inner);
  log().debug("Decrypted device identity TLV: {}", tlv::render_for_log(identity));
  // Parsed before the record is touched, so a description with a missing field leaves the record
  // unchanged.
  PeerDevice peer = parse_peer_device_from_tlv(identity);
  // Without a key in M5 the pairing still goes on, but the record gets neither key nor identifier.
  if (std::optional<PhoneKey> phone = verify_phone_identity(identity, session_key)) {
    record.set_peer_public_key(phone->public_key);
    record.set_peer_identifier(std::move(phone->identifier));
  }

  log().debug("Sending pair-setup M6 (our identity)");
  Bytes sealed = crypto::chacha20_poly1305_seal(encryption_key, label_nonce("PS-Msg06"), {},
                                                build_accessory_identity_tlv(info_, record, session_key));
  std::vector<TLV8Entry> m6 = chunk_tlv(PairingDataComponentType::EncryptedData, sealed);
  m6.push_back(state(6));
  co_await send_pairing_tlv(m6);
  co_return peer;
}

asio::awaitable<PeerDevice> PairableHost::accept(RpPairingFile& record, CodeCallback show_code) {
  // Checked before any message is read; calling an empty std::function later would throw in the
  // middle of the pairing.
  if (!show_code) throw PelorusError(PelorusError::Kind::InvalidArgument);
  co_await answer_handshake();
  Bytes session_key = co_await run_srp(show_code);
  Wiper wiper{{&session_key}};
  PeerDevice peer = co_await exchange_identities(record, session_key);
  record.set_alt_irk(peer.alt_irk);
  // Clears the key of an earlier accept() before it is overwritten. Key and peer are set last, so
  // after a failure both getters still return what they held before.
  crypto::wipe(session_key_);
  session_key_ = session_key;
  last_peer_ = peer;
  co_return peer;
}

}  // namespace pelorus::remote_pairing
