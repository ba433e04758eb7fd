/*
 * Runs the Mac's half of pair-verify and then sends sealed requests over the same socket. The
 * expected order is attempt_pair_verify, validate_pairing, create_tcp_listener: the second
 * replaces the channel key with the session's shared secret, and the third hands that key to the
 * phone. Plain and sealed messages draw on one sequence number, while sealed ones also use a
 * separate counter for their nonces. Replies are picked apart by key path, and what does not fit
 * ends in a thrown PelorusError.
 */
#include "remote_pairing/client.hpp"

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstring>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "remote_pairing/json_payload.hpp"
#include "remote_pairing/label_nonce.hpp"
#include "remote_pairing/payload_path.hpp"
#include "remote_pairing/remote_pairing_error.hpp"
#include "remote_pairing/tlv.hpp"

namespace pelorus::remote_pairing {
namespace {

using tlv::PairingDataComponentType;
using tlv::TLV8Entry;

constexpr std::string_view kVerifyKind = "verifyManualPairing";
constexpr std::string_view kVerifySalt = "Pair-Verify-Encrypt-Salt";
constexpr std::string_view kVerifyInfo = "Pair-Verify-Encrypt-Info";
constexpr std::string_view kClientMainInfo = "ClientEncrypt-main";
constexpr std::string_view kServerMainInfo = "ServerEncrypt-main";

// The encrypted-message counter, 64-bit little-endian, then 00 00 00 00.
Bytes counter_nonce(std::uint64_t counter) {
  // Counter 1 gives 01 followed by eleven zero bytes, the 12-byte nonce that ChaCha20-Poly1305
  // takes.
  Bytes nonce;
  append_le64(nonce, counter);
  nonce.resize(12, 0);
  return nonce;
}

Bytes bytes_of(const crypto::Key32& key) { return Bytes(key.begin(), key.end()); }

// Wipes the secrets of one exchange however it ends.
struct Wiper {
  // These are views, not copies. Declare the Wiper after the buffers it covers, so that it is
  // destroyed first, and don't reallocate a buffer once its span is listed.
  std::vector<std::span<std::uint8_t>> secrets;
  ~Wiper() {
    for (auto s : secrets) crypto::wipe(s);
  }
};

[[noreturn]] void fail(RemotePairingError error) { throw_error(std::move(error)); }

// The start_new_session flag is true for M1, which opens the exchange, and false for M3, which
// goes on with it.
plist::Dictionary pairing_data(ByteView tlv8, bool start_new_session) {
  plist::Dictionary data;
  data.insert("data", RpPairingSocket::serialize_bytes(tlv8));
  data.insert("kind", std::string(kVerifyKind));
  data.insert("startNewSession", start_new_session);
  return data;
}

// Builds a one-key dictionary, so nested calls read from the outside in: nest("a", nest("b", v))
// is v at the path a, b.
plist::Dictionary nest(std::string_view key, plist::Value inner) {
  plist::Dictionary d;
  d.insert(std::string(key), std::move(inner));
  return d;
}

// The phone's long-term key must have signed its ephemeral key, its
// identifier and ours (B | I | A), inside M2's sealed data.
void check_phone_identity(const RpPairingFile& file, ByteView verify_key, std::span<const TLV8Entry> m2,
                          ByteView phone_ephemeral, ByteView mac_ephemeral) {
  // Without the phone's long-term key there is nothing to check a signature against, so such a
  // record fails here even when M2 itself is well formed.
  if (!file.peer_public_key()) fail(RemotePairingError::peer_not_verified("pair-verify identity"));
  // The encrypted data may be split over several TLV entries and is joined before opening. The key
  // comes from both ephemeral keys, so an M2 sealed for another session does not open.
  std::optional<Bytes> inner =
      crypto::chacha20_poly1305_open(verify_key, label_nonce("PV-Msg02"), {},
                                     tlv::collect_component_data(m2, PairingDataComponentType::EncryptedData));
  if (!inner) fail(RemotePairingError::peer_not_verified("pair-verify identity"));
  std::vector<TLV8Entry> identity;
  // A parse error inside the sealed data is reported like a failed decryption, so the caller sees
  // one identity error for both.
  try {
    identity = tlv::deserialize_tlv8(*inner);
  } catch (const PelorusError&) {
    fail(RemotePairingError::peer_not_verified("pair-verify identity"));
  }
  Bytes identifier = tlv::collect_component_data(identity, PairingDataComponentType::Identifier);
  Bytes signature = tlv::collect_component_data(identity, PairingDataComponentType::Signature);
  // The identifier is compared when the record holds one. Without it the signature alone decides,
  // and that still covers whatever identifier the phone claimed.
  if (file.peer_identifier() && as_text(identifier) != *file.peer_identifier())
    fail(RemotePairingError::peer_not_verified("pair-verify identifier"));
  // The byte order must match what the phone signed. Our ephemeral key is part of it, which ties
  // the signature to this session.
  Bytes signed_data(phone_ephemeral.begin(), phone_ephemeral.end());
  append(signed_data, identifier);
  append(signed_data, mac_ephemeral);
  if (signature.size() != 64 || !crypto::ed25519_verify(*file.peer_public_key(), signed_data, signature))
    fail(RemotePairingError::peer_not_verified("pair-verify signature"));
}

// The record's outside signer when it has one, else its own key.
crypto::Signature64 sign_for_phone(const RpPairingFile& file, ByteView message) {
  const auto& signer = file.signer();
  if (!signer) return file.sign(message);
  auto result = signer->sign(message);
  // The signer answers with a variant: a string is its reason for refusing and ends up in the
  // error, otherwise the signature is there.
  if (auto* refusal = std::get_if<std::string>(&result)) fail(RemotePairingError::signer_refused(*refusal));
  return std::get<crypto::Signature64>(result);
}

}  // namespace

// Each direction gets its own key because a request and its reply are sealed with the same nonce.
// Under one shared key that would use a nonce twice.
MainCiphers derive_main_ciphers(ByteView key) {
  MainCiphers out;
  Bytes client = crypto::hkdf(crypto::Hash::Sha512, key, {}, as_bytes(kClientMainInfo), 32);
  Bytes server = crypto::hkdf(crypto::Hash::Sha512, key, {}, as_bytes(kServerMainInfo), 32);
  std::memcpy(out.client.data(), client.data(), 32);
  std::memcpy(out.server.data(), server.data(), 32);
  // The arrays in the result hold the keys now, so these heap copies are cleared before their
  // memory is released.
  crypto::wipe(client);
  crypto::wipe(server);
  return out;
}

// The ciphers are derived from key_ during initialisation, which works because the class declares
// key_ before ciphers_; keep that order. The random source is held by reference and must outlive
// the client.
RemotePairingClient::RemotePairingClient(RpPairingSocket socket, std::string host_identifier,
                                         crypto::RandomSource& random, const crypto::Key32& pre_verify_key)
    : socket_(std::move(socket)),
      host_identifier_(std::move(host_identifier)),
      random_(random),
      key_(pre_verify_key.begin(), pre_verify_key.end()),
      ciphers_(derive_main_ciphers(key_)) {}

RemotePairingClient::~RemotePairingClient() {
  crypto::wipe(key_);
  crypto::wipe(ciphers_.client);
  crypto::wipe(ciphers_.server);
}

asio::awaitable<void> RemotePairingClient::send_plain(const plist::Value& payload) {
  // The number moves on after the send has succeeded, so a send that throws leaves it unchanged.
  co_await socket_.send_plain(payload, sequence_);
  ++sequence_;
}

asio::awaitable<void> RemotePairingClient::send_pairing_data(const plist::Dictionary& data) {
  co_await send_plain(nest("event", nest("_0", nest("pairingData", nest("_0", data)))));
}

// Looks for the data first and for a rejection second. A message with neither is an unexpected
// response, as is one without event._0.
asio::awaitable<plist::Value> RemotePairingClient::receive_pairing_data() {
  plist::Value message = co_await socket_.recv_plain();
  if (const plist::Value* data = at_path(message, {"event", "_0", "pairingData", "_0", "data"})) co_return *data;
  const plist::Value* event = at_path(message, {"event", "_0"});
  if (!event) throw PelorusError::unexpected_response("missing event._0 in pairing data response");
  if (const plist::Value* rejected = at_path(*event, {"pairingRejectedWithError"})) {
    const plist::Value* text = at_path(*rejected, {"wrappedError", "userInfo", "NSLocalizedDescription"});
    // A rejection whose description is absent or not a string is still reported as a rejection,
    // with empty text.
    const std::string* s = text ? text->as_string() : nullptr;
    fail(RemotePairingError::pairing_rejected(s ? *s : std::string()));
  }
  throw PelorusError::unexpected_response("pairing data response contained neither data nor rejection");
}

asio::awaitable<void> RemotePairingClient::send_pair_verified_failed() {
  co_await send_plain(nest("event", nest("_0", nest("pairVerifyFailed", plist::Dictionary{}))));
}

asio::awaitable<void> RemotePairingClient::attempt_pair_verify() {
  plist::Dictionary handshake;
  handshake.insert("hostOptions", nest("attemptPairVerify", true));
  handshake.insert("wireProtocolVersion", kHostWireProtocolVersion);
  log().debug("Sending attemptPairVerify");
  co_await send_plain(nest("request", nest("_0", nest("handshake", nest("_0", handshake)))));
  log().debug("Waiting for attemptPairVerify response");
  plist::Value reply = co_await socket_.recv_plain();
  // The handshake's presence is all that is checked; its contents are not used.
  if (!at_path(reply, {"response", "_1", "handshake", "_0"}))
    throw PelorusError::unexpected_response("missing handshake response in attemptPairVerify");
}

// Returns M2's entries after making sure that they include a 32-byte public key, which
// validate_pairing relies on. An error entry is dealt with before the key is looked for, since a
// refusal need not carry one.
asio::awaitable<std::vector<TLV8Entry>> RemotePairingClient::receive_verify_answer(bool has_peer_key) {
  // With the phone's key on record, any malformed answer means the phone did not prove itself.
  auto answer_error = [&](PelorusError otherwise) -> PelorusError {
    if (has_peer_key) return make_error(RemotePairingError::peer_not_verified("pair-verify answer"));
    return otherwise;
  };
  std::optional<PelorusError> failure;
  plist::Value data;
  try {
    data = co_await receive_pairing_data();
  } catch (const PelorusError& e) {
    failure = e;
  }
  // A socket error passes through unchanged even when the phone's key is known: a lost connection
  // says nothing about the phone's identity.
  if (failure) throw failure->kind() == PelorusError::Kind::Socket ? *failure : answer_error(*failure);
  std::optional<Bytes> bytes = RpPairingSocket::deserialize_bytes(data);
  if (!bytes) throw answer_error(PelorusError::unexpected_response("failed to deserialize pair-verify response bytes"));
  std::vector<TLV8Entry> m2;
  try {
    m2 = tlv::deserialize_tlv8(*bytes);
  } catch (const PelorusError& e) {
    failure = e;
  }
  if (failure) throw answer_error(*failure);

  if (tlv::find(m2, PairingDataComponentType::ErrorResponse)) {
    // The notice is sent on a best-effort basis. If it fails, the error thrown below still reaches
    // the caller, not the one from the send.
    try {
      co_await send_pair_verified_failed();
    } catch (const PelorusError&) {
    }
    // When a key is on record, a refusal at this stage counts as an unproven peer, because the
    // phone has not shown its signature yet. Without one it is an ordinary pair-verify failure.
    if (has_peer_key) fail(RemotePairingError::peer_not_verified("refused before proving itself"));
    fail(RemotePairingError::pair_verify_failed());
  }
  const TLV8Entry* phone_key = tlv::find(m2, PairingDataComponentType::PublicKey);
  if (!phone_key) {
    log().warn("No public key in TLV data");
    throw answer_error(PelorusError::unexpected_response("missing public key in pair-verify TLV data"));
  }
  if (phone_key->value.size() != 32) {
    log().warn("Device public key isn't the expected size");
    throw answer_error(PelorusError::not_enough_bytes(phone_key->value.size(), 32));
  }
  co_return m2;
}

// Success is the absence of an error: an M4 that parses and has no ErrorResponse entry is
// accepted, and the method simply returns.
asio::awaitable<void> RemotePairingClient::receive_verify_result() {
  std::optional<PelorusError> failure;
  plist::Value data;
  try {
    data = co_await receive_pairing_data();
  } catch (const PelorusError& e) {
    failure = e;
  }
  if (failure) {
    const auto* rp = failure->wrapped<RemotePairingError>();
    // A rejection message and an ErrorResponse entry are two ways to refuse M3, and both become
    // the same pair-verify failure. Other errors keep their own kind.
    if (rp && rp->kind() == RemotePairingError::Kind::PairingRejected) fail(RemotePairingError::pair_verify_failed());
    throw *failure;
  }
  std::optional<Bytes> bytes = RpPairingSocket::deserialize_bytes(data);
  if (!bytes) throw PelorusError::unexpected_response("failed to deserialize pair-verify signature response bytes");
  std::vector<TLV8Entry> m4 = tlv::deserialize_tlv8(*bytes);
  log().debug("Verify TLV: {}", tlv::render_for_log(m4));
  if (tlv::find(m4, PairingDataComponentType::ErrorResponse)) {
    log().warn("Verification failed, device reported an error. This is expected for a new pairing.");
    try {
      co_await send_pair_verified_failed();
    } catch (const PelorusError&) {
    }
    fail(RemotePairingError::pair_verify_failed());
  }
}

// Sends M1 with a fresh ephemeral key, checks M2, answers with M3 and waits for M4. The channel
// key and ciphers change after M4 has been accepted, so a failed check or exchange leaves the
// previous ones in place.
asio::awaitable<void> RemotePairingClient::validate_pairing(const RpPairingFile& file) {
  crypto::X25519KeyPair ephemeral = crypto::x25519_generate(random_);
  crypto::Key32 shared{};
  Bytes verify_key;
  // The verify key is not listed yet: it is still empty, and the assignment further down gives it
  // new storage.
  Wiper wiper{{ephemeral.private_key, shared}};

  std::vector<TLV8Entry> m1{{{0x01}, PairingDataComponentType::State},
                            {bytes_of(ephemeral.public_key), PairingDataComponentType::PublicKey}};
  co_await send_pairing_data(pairing_data(tlv::serialize_tlv8(m1), true));
  log().debug("Waiting for response from verifyManualPairing");
  std::vector<TLV8Entry> m2 = co_await receive_verify_answer(file.peer_public_key().has_value());
  // The find cannot come back null, since receive_verify_answer has refused an M2 without this
  // entry.
  const Bytes phone_ephemeral = tlv::find(m2, PairingDataComponentType::PublicKey)->value;

  std::optional<crypto::Key32> secret = crypto::x25519(ephemeral.private_key, phone_ephemeral);
  if (!secret) {
    // A low-order key would make the shared secret all zero.
    log().warn("Device public key is a low-order point");
    fail(RemotePairingError::peer_not_verified("pair-verify answer"));
  }
  shared = *secret;
  // This is a second copy of the shared secret, which the Wiper does not cover.
  crypto::wipe(*secret);
  verify_key = crypto::hkdf(crypto::Hash::Sha512, shared, as_bytes(kVerifySalt), as_bytes(kVerifyInfo), 32);
  // Listed after the assignment, so that the span points at the storage that really holds the key.
  wiper.secrets.push_back(verify_key);

  // The phone is checked before M3 is built, so the Mac's identifier and signature are not sent to
  // a peer that failed the check.
  check_phone_identity(file, verify_key, m2, phone_ephemeral, ephemeral.public_key);

  // Mirrors the phone's signed data: the signer's own ephemeral key comes first, then its
  // identifier, then the other side's ephemeral key.
  Bytes to_sign = bytes_of(ephemeral.public_key);
  append(to_sign, as_bytes(file.identifier()));
  append(to_sign, phone_ephemeral);
  crypto::Signature64 signature = sign_for_phone(file, to_sign);
  std::vector<TLV8Entry> m3_inner{{to_bytes(file.identifier()), PairingDataComponentType::Identifier},
                                  {Bytes(signature.begin(), signature.end()), PairingDataComponentType::Signature}};
  // M2 and M3 are sealed under the same verify key, so their nonce labels must differ.
  Bytes sealed = crypto::chacha20_poly1305_seal(verify_key, label_nonce("PV-Msg03"), {}, tlv::serialize_tlv8(m3_inner));
  std::vector<TLV8Entry> m3{{{0x03}, PairingDataComponentType::State},
                            {std::move(sealed), PairingDataComponentType::EncryptedData}};
  co_await send_pairing_data(pairing_data(tlv::serialize_tlv8(m3), false));
  log().debug("Waiting for signbuf response");
  co_await receive_verify_result();

  // The old bytes are wiped before the assignment, which may release or replace their storage
  // without clearing it.
  crypto::wipe(key_);
  key_ = bytes_of(shared);
  crypto::wipe(ciphers_.client);
  crypto::wipe(ciphers_.server);
  ciphers_ = derive_main_ciphers(key_);
}

// Seals the request as compact JSON, sends it, and opens the next message as its reply. The two
// are matched by order alone, so exchanges on one client must not overlap.
asio::awaitable<plist::Value> RemotePairingClient::send_receive_encrypted_request(const plist::Value& request) {
  std::string text;
  try {
    // A request that cannot be expressed as JSON is an internal error, raised before anything is
    // sent.
    text = dump_compact(to_json(request));
  } catch (const PelorusError& e) {
    throw PelorusError::internal_error(e.text());
  }
  // One nonce serves both halves of an exchange, under different keys: 0 for the first request and
  // its reply, 1 for the second pair.
  Bytes nonce = counter_nonce(encrypted_counter_);
  Bytes sealed = crypto::chacha20_poly1305_seal(ciphers_.client, nonce, {}, as_bytes(text));
  // The plaintext can hold key material, as the createListener request does, so it is cleared as
  // soon as the sealed copy exists.
  crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  co_await socket_.send_encrypted(sealed, sequence_);
  ++sequence_;

  plist::Value message = co_await socket_.recv_plain();
  const plist::Value* encoded = at_path(message, {"message", "streamEncrypted", "_0"});
  std::optional<Bytes> reply_sealed = encoded ? RpPairingSocket::deserialize_bytes(*encoded) : std::nullopt;
  if (!reply_sealed) throw PelorusError::unexpected_response("missing encrypted data in streamEncrypted response");
  std::optional<Bytes> plaintext = crypto::chacha20_poly1305_open(ciphers_.server, nonce, {}, *reply_sealed);
  if (!plaintext) {
    log().warn("Could not decrypt the encrypted reply");
    fail(RemotePairingError::chacha_encryption());
  }
  ++encrypted_counter_;
  plist::Value reply;
  try {
    reply = from_json(parse_json(as_text(*plaintext)));
  } catch (const PelorusError& e) {
    throw PelorusError::internal_error(e.text());
  }
  const plist::Value* response = at_path(reply, {"response", "_1"});
  if (!response) throw PelorusError::unexpected_response("missing response._1 in encrypted response");
  co_return *response;
}

asio::awaitable<std::uint16_t> RemotePairingClient::create_tcp_listener() {
  plist::Dictionary listener;
  // Sends the current channel key itself, so validate_pairing has to come first; before it, this
  // would be the key given to the constructor.
  listener.insert("key", RpPairingSocket::serialize_bytes(key_));
  listener.insert("transportProtocolType", "tcp");
  plist::Value reply =
      co_await send_receive_encrypted_request(nest("request", nest("_0", nest("createListener", listener))));
  log().debug("createListener reply: {}", plist::render_for_log(reply));
  const plist::Value* port = at_path(reply, {"createListener", "port"});
  // A port that is not an unsigned integer, such as the string "62078", gives no value and is
  // refused below.
  std::optional<std::uint64_t> value = port ? port->as_unsigned() : std::nullopt;
  // A port above 65535 is refused like a missing one.
  if (!value || *value > 65535)
    throw PelorusError::unexpected_response("missing createListener.port in response: " + plist::debug(reply));
  co_return static_cast<std::uint16_t>(*value);
}

}  // namespace pelorus::remote_pairing
