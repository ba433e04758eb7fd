// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/remote_pairing/phone_pairing.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/base64.hpp"
#include "remote_pairing/opack.hpp"
#include "remote_pairing/srp.hpp"
#include "tools/phone/remote_pairing/frames.hpp"
#include "tools/phone/remote_pairing/srp_client.hpp"

namespace tools::phone::remote_pairing {

namespace crypto = pelorus::crypto;
namespace opack = pelorus::remote_pairing::opack;
namespace plist = pelorus::plist;
namespace srp = pelorus::remote_pairing::srp;
using pelorus::append;
using pelorus::append_le64;
using pelorus::as_bytes;
using pelorus::base64_encode;
using pelorus::Bytes;
using pelorus::ByteView;
using pelorus::from_hex;

namespace {

// Four zero bytes and the label's characters: an eight-letter label such as PS-Msg05 fills the 12
// bytes ChaCha20-Poly1305 takes as nonce.
Bytes phone_nonce(const char* label) {
  Bytes n(4, 0);
  for (const char* c = label; *c; ++c) n.push_back(static_cast<std::uint8_t>(*c));
  return n;
}

// Draws a 32-byte key from one secret. A different salt and info give an unrelated key, so
// encryption and signing never share one.
Bytes hkdf512(ByteView ikm, std::string_view salt, std::string_view info) {
  return crypto::hkdf(crypto::Hash::Sha512, ikm, as_bytes(salt), as_bytes(info), 32);
}

}  // namespace

// Splits long values, as a record's length has one byte: 600 bytes become 255, 255 and 90. The
// loop runs at least once, so an empty value still leaves a record of length 0.
void PhoneTlv::add(std::uint8_t type, ByteView value) {
  std::size_t off = 0;
  do {
    std::size_t n = std::min<std::size_t>(255, value.size() - off);
    records.push_back({type, Bytes(value.begin() + off, value.begin() + off + n)});
    off += n;
  } while (off < value.size());
}

Bytes PhoneTlv::encode() const {
  Bytes out;
  for (const auto& [t, v] : records) {
    out.push_back(t);
    // The cast loses nothing, since both add and decode make records of at most 255 bytes.
    out.push_back(static_cast<std::uint8_t>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// Keeps fragments as separate records; get joins them. A value that runs past the end throws,
// while a single byte left over is ignored. Exact order and lengths are the business of
// expect_tlv.
PhoneTlv PhoneTlv::decode(ByteView bytes) {
  PhoneTlv out;
  std::size_t p = 0;
  while (p + 2 <= bytes.size()) {
    std::size_t n = bytes[p + 1];
    if (p + 2 + n > bytes.size()) throw std::runtime_error("phone: truncated TLV");
    out.records.push_back({bytes[p], Bytes(bytes.begin() + p + 2, bytes.begin() + p + 2 + n)});
    p += 2 + n;
  }
  return out;
}

bool PhoneTlv::has(std::uint8_t type) const {
  for (const auto& r : records)
    if (r.first == type) return true;
  return false;
}

// Joins all records of the type, adjacent or not. The result is empty both for a missing type and
// for an empty value; has tells the two apart.
Bytes PhoneTlv::get(std::uint8_t type) const {
  Bytes out;
  for (const auto& [t, v] : records)
    if (t == type) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// Plays the phone through the handshake and M1 to M6, with SRP proving the code. A message of the
// wrong shape throws; a refusal or a bad proof returns early with the outcome filled so far. Each
// flag in `bad` spoils one step and leaves the others as they are.
asio::awaitable<SetupOutcome> PhonePairing::pair_setup(std::function<std::string()> code,
                                                       std::optional<PairableMac> mac, SetupMisbehaviour bad) {
  SetupOutcome out;
  mac_origin_ = "device";  // the Mac answers pair-setup as the pairable device
  json handshake = {
      {"request",
       {{"_0",
         {{"handshake", {{"_0", {{"hostOptions", {{"attemptPairVerify", false}}}, {"wireProtocolVersion", 19}}}}}}}}}};
  co_await send(handshake);
  co_await receive(out);
  // Checks last_, which receive has just filled with the ordered payload, because the returned
  // json does not keep the order of keys.
  check_setup_handshake(last_, mac);

  PhoneTlv m1;
  m1.add(tlv_type::Method, Bytes{0});
  m1.add(tlv_type::State, Bytes{1});
  co_await send_setup(m1, true);
  // The repeat differs from the first M1 in its start flag alone.
  if (bad.repeat_m1) co_await send_setup(m1, false);

  const Bytes m2_bytes = co_await receive_setup(out);
  // 384 bytes are the 3072 bits of the SRP group's public values.
  const std::vector<Bytes> m2 = expect_tlv(
      m2_bytes, "M2",
      {{tlv_type::State, "State", 1}, {tlv_type::Salt, "Salt", 16}, {tlv_type::PublicKey, "PublicKey", 384}});
  if (m2[0] != Bytes{2}) throw MacMessageRefused("M2.State", "is not 2");
  const Bytes& salt = m2[1];
  const Bytes& b = m2[2];
  // Asked for only once M2 is in, so the caller can supply a code that did not exist when pairing
  // began.
  std::string pin = code();
  // Picks a code that is sure to differ from the real one, even if that happens to be 000001.
  if (bad.wrong_code) pin = pin == "000001" ? "000002" : "000001";
  SrpClient srp(srp::pair_setup_params(), "Pair-Setup", pin, crypto::random_bytes(crypto::system_random(), 32));
  srp.process_server(salt, b);

  PhoneTlv m3;
  m3.add(tlv_type::State, Bytes{3});
  Bytes proof = srp.proof();
  // One flipped bit is enough, as the proof is compared as a whole.
  if (bad.bad_proof) proof[0] ^= 0x01;
  Bytes a = srp.public_key();
  // Sends the group's prime itself, which is zero modulo that prime though not zero as bytes. The
  // proof remains the one computed for the real public key.
  if (bad.zero_public) a = from_hex(srp::group_3072().prime_hex);
  m3.add(tlv_type::PublicKey, a);
  m3.add(tlv_type::Proof, proof);
  // Records the values as sent, after any flag has changed them.
  out.srp_transcript = {salt, b, a, proof};
  co_await send_setup(m3, false);

  const Bytes m4_bytes = co_await receive_setup(out);
  // M4 has two shapes, so a loose decode first looks for an Error entry and the strict check for
  // that shape follows.
  const PhoneTlv m4 = PhoneTlv::decode(m4_bytes);
  if (m4.has(tlv_type::Error)) {
    const std::vector<Bytes> refusal =
        expect_tlv(m4_bytes, "M4", {{tlv_type::State, "State", 1}, {tlv_type::Error, "ErrorResponse", 1}});
    if (refusal[0] != Bytes{4}) throw MacMessageRefused("M4.State", "is not 4");
    // True for error value 2 alone; another error still ends pairing but leaves this false.
    out.refused_with_error = refusal[1] == Bytes{2};
    co_return out;
  }
  const std::vector<Bytes> m4_entries =
      expect_tlv(m4_bytes, "M4", {{tlv_type::State, "State", 1}, {tlv_type::Proof, "Proof", 64}});
  if (m4_entries[0] != Bytes{4}) throw MacMessageRefused("M4.State", "is not 4");
  out.server_proof_ok = srp.verify_server_proof(m4_entries[1]);
  // Without a valid server proof the Mac has not shown that it knows the code, so no identity is
  // sent to it.
  if (!out.server_proof_ok) co_return out;
  const Bytes& k = srp.session_key();
  Bytes enc = hkdf512(k, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");

  // Sends M3 once more in place of M5 and returns without reading a reply.
  if (bad.replay_m3_as_m5) {
    co_await send_setup(m3, false);
    co_return out;
  }
  co_await send_setup(build_m5(k, enc, bad), false);

  const Bytes m6_bytes = co_await receive_setup(out);
  // Here the encrypted data comes before the state, unlike in M2 and M4, and the check insists on
  // that order.
  const std::vector<Bytes> m6 =
      expect_tlv(m6_bytes, "M6", {{tlv_type::EncryptedData, "EncryptedData"}, {tlv_type::State, "State", 1}});
  if (m6[1] != Bytes{6}) throw MacMessageRefused("M6.State", "is not 6");
  // M5 and M6 are sealed under the same key, so their nonces must differ; the message number in
  // the label sees to that.
  std::optional<Bytes> inner = crypto::chacha20_poly1305_open(enc, phone_nonce("PS-Msg06"), {}, m6[0]);
  if (!inner) throw MacMessageRefused("M6.EncryptedData", "does not open with this session's key");
  const std::vector<Bytes> own = expect_tlv(*inner, "M6.EncryptedData",
                                            {{tlv_type::Identifier, "Identifier"},
                                             {tlv_type::PublicKey, "PublicKey", 32},
                                             {tlv_type::Signature, "Signature", 64},
                                             {tlv_type::Info, "Info"}});
  const Bytes& mac_id = own[0];
  out.mac_identifier.assign(mac_id.begin(), mac_id.end());
  out.mac_public_key = own[1];
  // The Mac signs bytes derived from the session key, then its identifier, then its public key.
  // The derived bytes tie the signature to this run.
  Bytes signed_data = hkdf512(k, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
  append(signed_data, mac_id);
  append(signed_data, out.mac_public_key);
  // A signature that fails is recorded, not thrown, so the caller decides what it means.
  out.mac_signature_ok = crypto::ed25519_verify(out.mac_public_key, signed_data, own[2]);
  out.mac_info = check_mac_info(own[3], out.mac_identifier, mac);
  co_return out;
}

// Builds the phone's identity message: a signature over derived bytes, identifier and public key,
// sealed together with the device information.
PhoneTlv PhonePairing::build_m5(ByteView k, ByteView enc, const SetupMisbehaviour& bad) {
  Bytes public_key(id_.keys.public_key.begin(), id_.keys.public_key.end());
  // Swapped before signing, so the signed data names the same key as the message and the key
  // itself is the odd part.
  if (bad.small_order_key) {
    public_key.assign(32, 0);
    public_key[0] = 1;  // the identity point
  }
  Bytes signed_data = hkdf512(k, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
  append(signed_data, as_bytes(id_.identifier));
  append(signed_data, public_key);
  crypto::Signature64 sig = crypto::ed25519_sign(id_.keys.seed, signed_data);
  // Changed after signing, so everything but the signature stays right.
  if (bad.bad_signature) sig[10] ^= 0x01;

  plist::Dictionary info;
  info.insert("altIRK", id_.alt_irk);
  info.insert("accountID", id_.account_id);
  info.insert("model", id_.model);
  info.insert("name", id_.name);
  if (!bad.omit_udid) info.insert("remotepairing_udid", id_.udid);
  info.insert("btAddr", "00:11:22:33:44:55");

  PhoneTlv inner;
  inner.add(tlv_type::Identifier, as_bytes(id_.identifier));
  if (!bad.omit_public_key) inner.add(tlv_type::PublicKey, public_key);
  inner.add(tlv_type::Signature, sig);
  // The device information travels as OPACK inside one TLV entry, which add splits if it is longer
  // than 255 bytes.
  inner.add(tlv_type::Info, opack::plist_to_opack(plist::Value(info)));
  Bytes sealed = crypto::chacha20_poly1305_seal(enc, phone_nonce("PS-Msg05"), {}, inner.encode());
  // Any changed bit makes the authenticated open fail, so the Mac never gets to the inner entries.
  if (bad.corrupt_m5) sealed.back() ^= 0x80;
  PhoneTlv m5;
  m5.add(tlv_type::State, Bytes{5});
  m5.add(tlv_type::EncryptedData, sealed);
  return m5;
}

// Here the Mac opens the exchange: its handshake and M1 come first, the phone answers with M2,
// checks M3, confirms with M4 and then serves one encrypted request for a listener.
// `mac_public_key` is the long-term key, which the caller knows from pairing. Early returns leave
// the later fields of the outcome untouched.
asio::awaitable<VerifyOutcome> PhonePairing::pair_verify(ByteView mac_public_key, VerifyMisbehaviour bad) {
  VerifyOutcome out;
  // Must be set before the first receive, which compares the sender's name with it; in pair_setup
  // the same Mac signs as "device".
  mac_origin_ = "host";
  co_await receive(out);
  check_verify_handshake(last_);
  json hs_reply = {{"response", {{"_1", {{"handshake", {{"_0", {{"wireProtocolVersion", 19}}}}}}}}}};
  co_await send(hs_reply);

  co_await receive(out);
  const std::vector<Bytes> m1 = expect_tlv(verify_data(last_, true), "M1",
                                           {{tlv_type::State, "State", 1}, {tlv_type::PublicKey, "PublicKey", 32}});
  if (m1[0] != Bytes{1}) throw MacMessageRefused("M1.State", "is not 1");
  const Bytes mac_ephemeral = m1[1];
  // Refuses with an Error entry in place of a key, then counts what the Mac still sends until the
  // connection ends.
  if (bad.refuse_m1) {
    PhoneTlv refusal;
    refusal.add(tlv_type::State, Bytes{2});
    refusal.add(tlv_type::Error, Bytes{2});
    co_await send_verify(refusal);
    co_await count_notices(out);
    co_return out;
  }

  crypto::X25519KeyPair eph = crypto::x25519_generate(crypto::system_random());
  Bytes own_ephemeral(eph.public_key.begin(), eph.public_key.end());
  // Changes only the public half that is sent and signed; the private key stays the generated one,
  // and so does the secret derived from it.
  if (bad.small_order_ephemeral) own_ephemeral.assign(32, 0);
  if (bad.short_ephemeral) own_ephemeral.resize(31);
  // The secret is recorded in the outcome because the listener check compares the Mac's key with
  // it and the main keys come from it.
  if (auto s = crypto::x25519(eph.private_key, mac_ephemeral)) out.shared_secret.assign(s->begin(), s->end());
  Bytes k = hkdf512(out.shared_secret, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");

  // The claimed name goes into both the signed data and the message, so the two agree and just the
  // identity is false.
  std::string claimed = bad.claimed_identifier.empty() ? id_.identifier : bad.claimed_identifier;
  // The signer's own ephemeral key comes first, then its identifier, then the peer's key. The
  // Mac's signature is checked below with the two keys the other way round.
  Bytes to_sign = own_ephemeral;
  append(to_sign, as_bytes(claimed));
  append(to_sign, mac_ephemeral);
  crypto::Signature64 sig = crypto::ed25519_sign(id_.keys.seed, to_sign);
  if (bad.bad_signature) sig[0] ^= 0x40;
  PhoneTlv inner;
  inner.add(tlv_type::Identifier, as_bytes(claimed));
  inner.add(tlv_type::Signature, sig);
  // The inner value itself splits into 255 and 45 bytes, and the sealed result needs more than one
  // outer record as well.
  if (bad.fragment_encrypted) inner.add(tlv_type::Info, Bytes(300, 0x01));  // makes the sealed data longer than 255
  Bytes sealed = crypto::chacha20_poly1305_seal(k, phone_nonce("PV-Msg02"), {}, inner.encode());
  PhoneTlv m2;
  m2.add(tlv_type::State, Bytes{2});
  m2.add(tlv_type::PublicKey, own_ephemeral);
  m2.add(tlv_type::EncryptedData, sealed);
  // m2_sent keeps the exact bytes that went out, so a caller can hand them to a later run as
  // replayed_m2.
  out.m2_sent = bad.replayed_m2 ? *bad.replayed_m2 : m2.encode();
  co_await send_verify_raw(out.m2_sent);

  co_await receive(out);
  // A Mac that rejects M2 sends a notice where M3 would stand. That is a result and not an error,
  // so it is counted and the run ends.
  if (is_notice(last_)) {
    ++out.verify_failed_notices;
    co_return out;
  }
  const std::vector<Bytes> m3 = expect_tlv(verify_data(last_, false), "M3",
                                           {{tlv_type::State, "State", 1}, {tlv_type::EncryptedData, "EncryptedData"}});
  if (m3[0] != Bytes{3}) throw MacMessageRefused("M3.State", "is not 3");
  // The key is the one M2 was sealed with, so this label has to differ from PV-Msg02.
  std::optional<Bytes> m3_inner = crypto::chacha20_poly1305_open(k, phone_nonce("PV-Msg03"), {}, m3[1]);
  if (!m3_inner) throw MacMessageRefused("M3.EncryptedData", "does not open with this session's key");
  const std::vector<Bytes> mac = expect_tlv(
      *m3_inner, "M3.EncryptedData", {{tlv_type::Identifier, "Identifier"}, {tlv_type::Signature, "Signature", 64}});
  const Bytes& mac_id = mac[0];
  out.mac_identifier.assign(mac_id.begin(), mac_id.end());
  Bytes mac_signed = mac_ephemeral;
  append(mac_signed, mac_id);
  append(mac_signed, own_ephemeral);
  out.mac_signature_ok = crypto::ed25519_verify(mac_public_key, mac_signed, mac[1]);

  // Rejects by a JSON event instead of an M4 entry, and does not wait for the Mac's reaction.
  if (bad.reject_m3) {
    json rejection = {
        {"event",
         {{"_0",
           {{"pairingRejectedWithError", {{"wrappedError", {{"userInfo", {{"NSLocalizedDescription", "no"}}}}}}}}}}}};
    co_await send(rejection);
    co_return out;
  }
  PhoneTlv m4;
  m4.add(tlv_type::State, Bytes{4});
  // An empty mac_identifier accepts whichever Mac signed M3; otherwise the name must match as well
  // as the signature.
  const bool named = bad.mac_identifier.empty() || out.mac_identifier == bad.mac_identifier;
  if (bad.refuse_m3 || !out.mac_signature_ok || !named) m4.add(tlv_type::Error, Bytes{2});
  co_await send_verify(m4);
  // Once an error is sent there is no encrypted phase, just the Mac's notices to count.
  if (m4.has(tlv_type::Error)) {
    co_await count_notices(out);
    co_return out;
  }

  // The encrypted createListener exchange under the main keys.
  Bytes client_key = crypto::hkdf(crypto::Hash::Sha512, out.shared_secret, {}, as_bytes("ClientEncrypt-main"), 32);
  // One key for each direction: the Mac's request opens with the client key and the reply is
  // sealed with the server key. Both can therefore use the same counter without repeating a pair
  // of key and nonce.
  Bytes server_key = crypto::hkdf(crypto::Hash::Sha512, out.shared_secret, {}, as_bytes("ServerEncrypt-main"), 32);
  co_await receive(out);
  std::string path = "message";
  // An encrypted message has no "plain" part, so last_ holds the whole message object. expect_path
  // lengthens `path`, and expect_base64 gets it by reference, so an error names
  // message.streamEncrypted._0.
  const std::optional<Bytes> sealed_request = expect_base64(expect_path(last_, path, {"streamEncrypted", "_0"}), path);
  std::optional<Bytes> plain;
  // Tries counters 0 to 3 although just 0 is accepted, so that a request sealed with 2 is reported
  // with its counter and not as one that does not open.
  for (std::uint64_t counter = 0; counter < 4 && !plain; ++counter) {
    // Eight bytes of little-endian counter and four zeros: counter 1 is 01 followed by eleven zero
    // bytes.
    Bytes nonce;
    append_le64(nonce, counter);
    nonce.resize(12, 0);
    plain = crypto::chacha20_poly1305_open(client_key, nonce, {}, *sealed_request);
    if (plain) out.listener_nonce_counter = counter;
  }
  if (!plain) throw MacMessageRefused(path, "does not open with the main key");
  // The first encrypted request of a session is sealed with counter 0.
  if (out.listener_nonce_counter != 0)
    throw MacMessageRefused(path,
                            "is sealed with counter " + std::to_string(out.listener_nonce_counter) + ", expected 0");
  check_listener_request(*plain, out);
  // The listener is opened before the reply is written, so its port is already there when the Mac
  // reads it. Without the callback, bad.port goes into the reply as it stands.
  const json port = bad.open_listener ? json(bad.open_listener(out.shared_secret)) : bad.port;
  json reply = {{"response", {{"_1", {{"createListener", {{"port", port}}}}}}}};
  std::string text = reply.dump();
  Bytes nonce;
  append_le64(nonce, out.listener_nonce_counter);
  nonce.resize(12, 0);
  Bytes sealed_reply = crypto::chacha20_poly1305_seal(server_key, nonce, {}, as_bytes(text));
  if (bad.corrupt_listener_reply) sealed_reply[0] ^= 1;
  // Written directly, because send would wrap it as a plain message. It still takes its number
  // from sequence_, so plain and encrypted messages count in one series.
  json encrypted = {{"message", {{"streamEncrypted", {{"_0", base64_encode(sealed_reply)}}}}},
                    {"originatedBy", "device"},
                    {"sequenceNumber", sequence_++}};
  co_await write_frame(stream_, encrypted);
  co_return out;
}

// Reads one message, checks its envelope and leaves the ordered payload in last_ for the strict
// checks. A payload under "plain" is unwrapped; any other is kept whole. The next call overwrites
// last_, so references into it end there. Errors of the stream pass through with their own type,
// which count_notices relies on.
template <class Outcome>
asio::awaitable<json> PhonePairing::receive(Outcome& out) {
  const std::string text = co_await read_frame_text(stream_);
  // Parsing without exceptions lets bad JSON become a refusal like every other difference.
  ordered_json strict = ordered_json::parse(text, nullptr, false);
  if (strict.is_discarded()) throw MacMessageRefused("message", "is not JSON");
  expect_keys(strict, "", {"message", "originatedBy", "sequenceNumber"});
  expect_text(strict["originatedBy"], "originatedBy", mac_origin_);
  expect_unsigned(strict["sequenceNumber"], "sequenceNumber", mac_sequence_);
  // Advanced once the number has matched, so a gap or a repeat from the Mac is refused at the
  // message where it occurs.
  out.mac_sequence_numbers.push_back(mac_sequence_++);
  out.mac_origins.push_back(mac_origin_);
  json m = json::parse(text);
  if (strict["message"].is_object() && strict["message"].contains("plain")) {
    std::string path = "message";
    // Copies the payload out of `strict`, which is gone when this coroutine returns.
    last_ = expect_path(strict["message"], path, {"plain", "_0"});
    co_return m["message"]["plain"]["_0"];
  }
  last_ = strict["message"];
  co_return m;
}

// In pair-verify the Mac must ask for verification: attemptPairVerify is true here, whereas the
// phone's own handshake in pair_setup sends false.
void PhonePairing::check_verify_handshake(const ordered_json& payload) {
  std::string path;
  const ordered_json& hs = expect_path(payload, path, {"request", "_0", "handshake", "_0"});
  expect_keys(hs, path, {"hostOptions", "wireProtocolVersion"});
  expect_keys(hs["hostOptions"], path + ".hostOptions", {"attemptPairVerify"});
  expect_true(hs["hostOptions"]["attemptPairVerify"], path + ".hostOptions.attemptPairVerify", true);
  expect_unsigned(hs["wireProtocolVersion"], path + ".wireProtocolVersion", kMacWireProtocolVersion);
}

// Unwraps the TLV bytes of a verify message. `start` is true for M1, which opens the session, and
// false for M3.
Bytes PhonePairing::verify_data(const ordered_json& payload, bool start) {
  std::string path;
  const ordered_json& data = expect_path(payload, path, {"event", "_0", "pairingData", "_0"});
  expect_keys(data, path, {"data", "kind", "startNewSession"});
  expect_text(data["kind"], path + ".kind", "verifyManualPairing");
  expect_true(data["startNewSession"], path + ".startNewSession", start);
  return expect_base64(data["data"], path + ".data");
}

// Checks the decrypted request, whose key must be this session's shared secret, encoded as Base64.
// A key from another session is refused even though the request itself opened.
void PhonePairing::check_listener_request(ByteView plain, VerifyOutcome& out) const {
  ordered_json request = ordered_json::parse(plain.begin(), plain.end(), nullptr, false);
  if (request.is_discarded()) throw MacMessageRefused("createListener", "request is not JSON");
  std::string path;
  const ordered_json& listener = expect_path(request, path, {"request", "_0", "createListener"});
  expect_keys(listener, path, {"key", "transportProtocolType"});
  const Bytes key = expect_base64(listener["key"], path + ".key");
  if (key != out.shared_secret) throw MacMessageRefused(path + ".key", "is not this session's key");
  expect_text(listener["transportProtocolType"], path + ".transportProtocolType", "tcp");
  // Stored as the Mac wrote it, still in Base64.
  out.listener_key = listener["key"].get<std::string>();
}

// Wraps and numbers one payload. The phone's numbers are counted here, apart from the Mac's in
// mac_sequence_.
asio::awaitable<void> PhonePairing::send(const json& payload) {
  json message = plain_message(payload, "device", sequence_++);
  co_await write_frame(stream_, message);
}

asio::awaitable<void> PhonePairing::send_setup(const PhoneTlv& tlv, bool start) {
  json message = {{"event",
                   {{"_0",
                     {{"pairingData",
                       {{"_0",
                         {{"data", base64_encode(tlv.encode())},
                          {"kind", "setupManualPairing"},
                          {"startNewSession", start}}}}}}}}}};
  co_await send(message);
}

// Receives the Mac's next setup message and returns its TLV bytes undecoded. The start flag must
// be false, because the phone is the side that starts setup.
asio::awaitable<Bytes> PhonePairing::receive_setup(SetupOutcome& out) {
  co_await receive(out);
  std::string path;
  const ordered_json& data = expect_path(last_, path, {"event", "_0", "pairingData", "_0"});
  expect_keys(data, path, {"data", "kind", "startNewSession"});
  expect_text(data["kind"], path + ".kind", "setupManualPairing");
  expect_true(data["startNewSession"], path + ".startNewSession", false);
  co_return expect_base64(data["data"], path + ".data");
}

// With a known Mac its identity, version and pinless setting must match exactly. Without one those
// values need only have the right type, and the version must be 8 or more. The remaining options
// are fixed either way.
void PhonePairing::check_setup_handshake(const ordered_json& payload, const std::optional<PairableMac>& mac) {
  expect_keys(payload, "", {"response"});
  const ordered_json& response = payload["response"];
  expect_keys(response, "response", {"_1", "forRequestIdentifier"});
  expect_unsigned(response["forRequestIdentifier"], "response.forRequestIdentifier", 0);
  std::string path = "response._1";
  const ordered_json& hs = expect_path(response["_1"], path, {"handshake", "_0"});
  expect_keys(hs, path,
              {"deviceOptions", "minimumSupportedWireProtocolVersion", "peerDeviceInfo", "wireProtocolVersion"});
  const ordered_json& options = hs["deviceOptions"];
  const std::string at = path + ".deviceOptions";
  expect_keys(options, at,
              {"allowsIncomingTunnelConnections", "allowsPairSetup", "allowsPinlessPairing",
               "allowsSharingSensitiveInfo", "allowsUpgradeOfLockdownPairings"});
  expect_true(options["allowsIncomingTunnelConnections"], at + ".allowsIncomingTunnelConnections", false);
  expect_true(options["allowsPairSetup"], at + ".allowsPairSetup", true);
  if (mac)
    expect_true(options["allowsPinlessPairing"], at + ".allowsPinlessPairing", mac->allows_pinless_pairing);
  else if (!options["allowsPinlessPairing"].is_boolean())
    throw MacMessageRefused(at + ".allowsPinlessPairing", "is not a boolean");
  expect_true(options["allowsSharingSensitiveInfo"], at + ".allowsSharingSensitiveInfo", false);
  expect_true(options["allowsUpgradeOfLockdownPairings"], at + ".allowsUpgradeOfLockdownPairings", false);
  expect_unsigned(hs["minimumSupportedWireProtocolVersion"], path + ".minimumSupportedWireProtocolVersion", 8);
  const ordered_json& peer = hs["peerDeviceInfo"];
  const std::string info = path + ".peerDeviceInfo";
  expect_keys(peer, info, {"deviceKVSIncludesSensitiveInfo", "identifier", "model", "name", "udid"});
  expect_true(peer["deviceKVSIncludesSensitiveInfo"], info + ".deviceKVSIncludesSensitiveInfo", false);
  if (mac) {
    expect_text(peer["identifier"], info + ".identifier", mac->identifier);
    expect_text(peer["model"], info + ".model", mac->model);
    expect_text(peer["name"], info + ".name", mac->name);
    expect_text(peer["udid"], info + ".udid", mac->udid);
    expect_unsigned(hs["wireProtocolVersion"], path + ".wireProtocolVersion", mac->wire_protocol_version);
    return;
  }
  for (const char* key : {"identifier", "model", "name", "udid"})
    if (!peer[key].is_string()) throw MacMessageRefused(info + "." + key, "is not a string");
  if (!hs["wireProtocolVersion"].is_number_unsigned() || hs["wireProtocolVersion"].get<std::uint64_t>() < 8)
    throw MacMessageRefused(path + ".wireProtocolVersion", "is not a version of 8 or more");
}

// Checks the device information inside M6: the keys in one fixed order, then the type and size of
// the values, then how they agree with each other and, if given, with the known Mac.
plist::Dictionary PhonePairing::check_mac_info(ByteView opack_bytes, const std::string& identifier,
                                               const std::optional<PairableMac>& known) {
  const plist::Value value = opack::opack_to_plist(opack_bytes);
  const plist::Dictionary* info = value.as_dictionary();
  if (!info) throw MacMessageRefused("M6.Info", "is not a dictionary");
  static constexpr const char* kKeys[] = {
      "altIRK", "btAddr", "mac", "remotepairing_serial_number", "accountID", "remotepairing_udid", "model", "name"};
  std::size_t i = 0;
  for (const auto& [key, entry] : *info) {
    if (i >= std::size(kKeys)) throw MacMessageRefused("M6.Info." + key, "is not expected");
    // A key in the wrong place is called out of order if the wanted one occurs elsewhere, and
    // unexpected if it does not, as in expect_keys.
    if (key != kKeys[i])
      throw MacMessageRefused("M6.Info." + key, info->contains(kKeys[i]) ? "is out of order" : "is not expected");
    ++i;
  }
  if (i < std::size(kKeys)) throw MacMessageRefused(std::string("M6.Info.") + kKeys[i], "is missing");
  const Bytes* irk = info->get_data("altIRK");
  if (!irk || irk->size() != 16) throw MacMessageRefused("M6.Info.altIRK", "is not 16 bytes of data");
  const Bytes* mac = info->get_data("mac");
  if (!mac || mac->size() != 6) throw MacMessageRefused("M6.Info.mac", "is not 6 bytes of data");
  const std::string* bt = info->get_string("btAddr");
  // Six pairs of hex digits and five colons are 17 characters, and the closing zero makes 18. The
  // size check above must come first, since six bytes are indexed here.
  char written[18];
  std::snprintf(written, sizeof written, "%02X:%02X:%02X:%02X:%02X:%02X", (*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3],
                (*mac)[4], (*mac)[5]);
  if (!bt || *bt != written) throw MacMessageRefused("M6.Info.btAddr", "is not the address of M6.Info.mac");
  for (const char* key : {"remotepairing_serial_number", "remotepairing_udid", "model", "name"})
    if (!info->get_string(key)) throw MacMessageRefused(std::string("M6.Info.") + key, "is not a string");
  const std::string* account = info->get_string("accountID");
  // The account must repeat the identifier that stands beside this dictionary in M6.
  if (!account || *account != identifier) throw MacMessageRefused("M6.Info.accountID", "is not M6's Identifier");
  if (known) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"remotepairing_udid", &known->udid}, {"model", &known->model}, {"name", &known->name}};
    for (const auto& [key, want] : fields)
      if (*info->get_string(key) != *want)
        throw MacMessageRefused(std::string("M6.Info.") + key,
                                "is \"" + *info->get_string(key) + "\", expected \"" + *want + "\"");
  }
  return *info;
}

// Takes finished bytes instead of a PhoneTlv, so a recorded M2 can go out again unchanged.
asio::awaitable<void> PhonePairing::send_verify_raw(const Bytes& tlv) {
  json message = {
      {"event",
       {{"_0",
         {{"pairingData",
           {{"_0", {{"data", base64_encode(tlv)}, {"kind", "verifyManualPairing"}, {"startNewSession", false}}}}}}}}}};
  co_await send(message);
}

asio::awaitable<void> PhonePairing::send_verify(const PhoneTlv& tlv) { co_await send_verify_raw(tlv.encode()); }

// Looks gently first, so any other message gives false. Once pairVerifyFailed is present the shape
// must be exact, with an empty object as its value, and a deviation throws.
bool PhonePairing::is_notice(const ordered_json& payload) {
  const ordered_json* inner = payload.is_object() && payload.contains("event") && payload["event"].is_object() &&
                                      payload["event"].contains("_0")
                                  ? &payload["event"]["_0"]
                                  : nullptr;
  if (!inner || !inner->is_object() || !inner->contains("pairVerifyFailed")) return false;
  std::string path;
  const ordered_json& notice = expect_path(payload, path, {"event", "_0", "pairVerifyFailed"});
  expect_keys(notice, path, {});
  return true;
}

// Counts notices until reading fails, which is how the end of the connection shows; it returns
// only then, so the Mac has to close.
asio::awaitable<void> PhonePairing::count_notices(VerifyOutcome& out) {
  while (true) {
    try {
      co_await receive(out);
    } catch (const MacMessageRefused&) {
      // Must stand before the general handler: the refusal is a std::exception too and would
      // otherwise pass for the end of the connection.
      throw;
    } catch (const std::exception&) {
      co_return;
    }
    if (!is_notice(last_)) throw MacMessageRefused("event._0", "is not the verify-failed notice");
    ++out.verify_failed_notices;
  }
}

}  // namespace tools::phone::remote_pairing
