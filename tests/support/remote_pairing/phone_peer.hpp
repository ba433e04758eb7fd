// The phone's side of RemotePairing, for tests: pair-setup as the initiator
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

#include "core/base64.hpp"
#include "core/read_write.hpp"
#include "crypto/crypto.hpp"
#include "crypto/random.hpp"
#include "plist/value.hpp"
#include "remote_pairing/opack.hpp"
#include "remote_pairing/srp.hpp"
#include "tests/support/remote_pairing/frames.hpp"
#include "tests/support/remote_pairing/srp_client.hpp"

namespace pelorus::remote_pairing::testing {

using nlohmann::json;

// TLV8 records as (type, value), fragments joined on read.
struct PhoneTlv {
  // Kept in wire order, one entry per fragment, so a long value takes several neighbouring entries
  // of the same type.
  std::vector<std::pair<std::uint8_t, Bytes>> records;

  // Splits at 255 bytes because the length field in encode() is a single byte: a value of 300
  // bytes becomes records of 255 and 45, and one of exactly 255 stays a single record.
  void add(std::uint8_t type, ByteView value) {
    std::size_t off = 0;
    // The body runs before the test, so an empty value still leaves one record of length 0 instead
    // of vanishing.
    do {
      std::size_t n = std::min<std::size_t>(255, value.size() - off);
      records.push_back({type, Bytes(value.begin() + off, value.begin() + off + n)});
      off += n;
    } while (off < value.size());
  }
  Bytes encode() const {
    Bytes out;
    for (const auto& [t, v] : records) {
      out.push_back(t);
      // The cast loses nothing for records made by add(), which holds each one to 255 bytes.
      out.push_back(static_cast<std::uint8_t>(v.size()));
      out.insert(out.end(), v.begin(), v.end());
    }
    return out;
  }
  // Keeps the fragments apart as they arrived, and throws when a record's length runs past the end
  // of the input.
  static PhoneTlv decode(ByteView bytes) {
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
  bool has(std::uint8_t type) const {
    for (const auto& r : records)
      if (r.first == type) return true;
    return false;
  }
  // Joins the records of `type` in order. A missing type gives empty bytes, just like a present
  // but empty one; has() tells the two apart.
  Bytes get(std::uint8_t type) const {
    Bytes out;
    for (const auto& [t, v] : records)
      if (t == type) out.insert(out.end(), v.begin(), v.end());
    return out;
  }
};

namespace tlv_type {
inline constexpr std::uint8_t Method = 0, Identifier = 1, Salt = 2, PublicKey = 3, Proof = 4, EncryptedData = 5,
                              State = 6, Error = 7, Signature = 10, Info = 17;
}

// ChaCha20-Poly1305 takes a 12-byte nonce: four zero bytes and then the label, so labels must be 8
// characters long, as "PS-Msg05" is.
inline Bytes phone_nonce(const char* label) {
  Bytes n(4, 0);
  for (const char* c = label; *c; ++c) n.push_back(static_cast<std::uint8_t>(*c));
  return n;
}

// The 32 bytes serve as a ChaCha20-Poly1305 key, and in pair-setup also as the opening bytes of
// the data each side signs.
inline Bytes hkdf512(ByteView ikm, std::string_view salt, std::string_view info) {
  return crypto::hkdf(crypto::Hash::Sha512, ikm, as_bytes(salt), as_bytes(info), 32);
}

// The phone's long-term identity.
struct PhoneIdentity {
  // Generated anew for each identity, while the other defaults are fixed: two default phones share
  // an identifier but not a key.
  crypto::Ed25519KeyPair keys = crypto::ed25519_generate(crypto::system_random());
  std::string identifier = "A1B2C3D4-0000-4000-8000-PHONE0000001";
  Bytes alt_irk = Bytes(16, 0x5C);
  std::string account_id = "account-7";
  std::string model = "iPhone17,2";
  std::string name = "Test Phone";
  std::string udid = "00008140-0011223344556677";
};

// What the phone does wrong in pair-setup.
struct SetupMisbehaviour {
  bool wrong_code = false;
  bool bad_signature = false;
  bool small_order_key = false;
  bool omit_public_key = false;
  bool omit_udid = false;
  bool corrupt_m5 = false;
  // pair_setup() returns straight after the replay, without reading what the Mac answers.
  bool replay_m3_as_m5 = false;
  bool repeat_m1 = false;
  bool bad_proof = false;    // the right code, a corrupted proof
  bool zero_public = false;  // A = N, which is 0 modulo N
};

// Filled in as pair_setup() advances, so after an early return the later fields keep their
// defaults. Messages of the wrong shape throw instead of being recorded here.
struct SetupOutcome {
  bool refused_with_error = false;  // M4 carried ErrorResponse 02
  bool server_proof_ok = false;
  std::string mac_identifier;
  Bytes mac_public_key;
  plist::Dictionary mac_info;
  bool mac_signature_ok = false;
  // One entry for each frame received, the handshake reply included, in step with `mac_origins`.
  std::vector<std::uint64_t> mac_sequence_numbers;
  std::vector<std::string> mac_origins;
  std::vector<Bytes> srp_transcript;  // salt, B, A and the phone's proof, as they crossed
};

struct VerifyMisbehaviour {
  bool refuse_m1 = false;  // answer M1 with ErrorResponse
  bool bad_signature = false;
  // Used both in the signed data and in the Identifier record, and still signed with the phone's
  // own key, so the signature matches and only the name differs.
  std::string claimed_identifier{};  // sign with another identifier when set
  bool small_order_ephemeral = false;
  bool short_ephemeral = false;        // 31-byte ephemeral key
  bool fragment_encrypted = false;     // EncryptedData as 255 + rest
  bool refuse_m3 = false;              // answer M3 with ErrorResponse
  bool reject_m3 = false;              // answer M3 with pairingRejectedWithError
  std::optional<Bytes> replayed_m2{};  // send these M2 bytes instead
  bool corrupt_listener_reply = false;
  // Being json, it can also carry a string or a number outside the port range into the listener
  // reply.
  json port = 62078;
};

// The same contract as SetupOutcome: an early return leaves the fields of the later steps at their
// defaults.
struct VerifyOutcome {
  bool mac_signature_ok = false;
  std::string mac_identifier;
  Bytes shared_secret;
  Bytes m2_sent;
  std::size_t verify_failed_notices = 0;
  std::string listener_key;
  // Holds the largest value until a request opens, since 0 is a counter the Mac may really have
  // used.
  std::uint64_t listener_nonce_counter = ~0ull;
  std::vector<std::uint64_t> mac_sequence_numbers;
  std::vector<std::string> mac_origins;
};

// Plays one side of the conversation over a stream it does not own. Both exchanges send through
// the same sequence counter, so running them one after the other on the same peer continues the
// numbering.
class PhonePeer {
 public:
  // Only a reference to the stream is kept: it must outlive the peer and any exchange still
  // suspended on it.
  explicit PhonePeer(ReadWrite& stream, PhoneIdentity identity = {}) : stream_(stream), id_(std::move(identity)) {}

  const PhoneIdentity& identity() const { return id_; }

  // Pair-setup as the phone; `code` gives the code the Mac showed.
  asio::awaitable<SetupOutcome> pair_setup(std::function<std::string()> code, SetupMisbehaviour bad = {}) {
    SetupOutcome out;
    json handshake = {
        {"request",
         {{"_0",
           {{"handshake",
             {{"_0", {{"hostOptions", {{"attemptPairVerify", false}}}, {"wireProtocolVersion", 19}}}}}}}}}};
    co_await send(handshake);
    json reply = co_await receive(out);
    // `reply` is not const, so operator[] fills in missing keys as null; an absent allowsPairSetup
    // then compares unequal to true and ends in this error.
    if (!reply.contains("response") ||
        reply["response"]["_1"]["handshake"]["_0"]["deviceOptions"]["allowsPairSetup"] != true)
      throw std::runtime_error("phone: bad handshake reply " + reply.dump());

    PhoneTlv m1;
    m1.add(tlv_type::Method, Bytes{0});
    m1.add(tlv_type::State, Bytes{1});
    co_await send_setup(m1, true);
    // The repeat does not ask for a new session, and only one M2 is read afterwards.
    if (bad.repeat_m1) co_await send_setup(m1, false);

    PhoneTlv m2 = co_await receive_setup(out);
    if (m2.get(tlv_type::State) != Bytes{2}) throw std::runtime_error("phone: M2 state");
    Bytes salt = m2.get(tlv_type::Salt);
    Bytes b = m2.get(tlv_type::PublicKey);
    // B is a number modulo the 3072-bit group prime, padded to its full width: 3072 / 8 = 384
    // bytes.
    if (salt.size() != 16 || b.size() != 384) throw std::runtime_error("phone: M2 salt or B size");
    // Asked for only once M2 is in, so the callback can hand over a code that the Mac produced
    // while answering M1.
    std::string pin = code();
    // Never the right code by chance: 123456 turns into 000001, and 000001 itself into 000002.
    if (bad.wrong_code) pin = pin == "000001" ? "000002" : "000001";
    SrpClient srp(srp::pair_setup_params(), "Pair-Setup", pin, crypto::random_bytes(crypto::system_random(), 32));
    // Has to come before proof() and session_key(), which both depend on the salt and B.
    srp.process_server(salt, b);

    PhoneTlv m3;
    m3.add(tlv_type::State, Bytes{3});
    Bytes proof = srp.proof();
    if (bad.bad_proof) proof[0] ^= 0x01;
    Bytes a = srp.public_key();
    // The proof above was already computed with the real A. A server that accepted this one would
    // reach a shared secret of 0 whatever the code, which is why SRP requires it to be refused.
    if (bad.zero_public) a = from_hex(srp::group_3072().prime_hex);
    m3.add(tlv_type::PublicKey, a);
    m3.add(tlv_type::Proof, proof);
    // Recorded after the switches have acted, so the transcript holds the altered values that are
    // really sent.
    out.srp_transcript = {salt, b, a, proof};
    co_await send_setup(m3, false);

    PhoneTlv m4 = co_await receive_setup(out);
    if (m4.get(tlv_type::State) != Bytes{4}) throw std::runtime_error("phone: M4 state");
    // Any Error record ends the exchange, but only code 2 counts as the expected refusal; another
    // code leaves `refused_with_error` false.
    if (m4.has(tlv_type::Error)) {
      out.refused_with_error = m4.get(tlv_type::Error) == Bytes{2};
      co_return out;
    }
    // Only a Mac that knows the same code can give this proof, so the phone sends its identity in
    // M5 only after it holds.
    out.server_proof_ok = srp.verify_server_proof(m4.get(tlv_type::Proof));
    if (!out.server_proof_ok) co_return out;
    const Bytes& k = srp.session_key();
    Bytes enc = hkdf512(k, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");

    if (bad.replay_m3_as_m5) {
      co_await send_setup(m3, false);
      co_return out;
    }
    co_await send_setup(build_m5(k, enc, bad), false);

    PhoneTlv m6 = co_await receive_setup(out);
    // Checks the position as well as the value: State must be the last record, whereas the checks
    // on M2 and M4 accept it anywhere.
    if (m6.records.empty() || m6.records.back().first != tlv_type::State || m6.records.back().second != Bytes{6})
      throw std::runtime_error("phone: M6 must end with State 06");
    // M5 and M6 are sealed under the same key; their different nonce labels keep the two apart.
    std::optional<Bytes> inner =
        crypto::chacha20_poly1305_open(enc, phone_nonce("PS-Msg06"), {}, m6.get(tlv_type::EncryptedData));
    if (!inner) throw std::runtime_error("phone: M6 does not open");
    PhoneTlv mac = PhoneTlv::decode(*inner);
    Bytes mac_id = mac.get(tlv_type::Identifier);
    out.mac_identifier.assign(mac_id.begin(), mac_id.end());
    out.mac_public_key = mac.get(tlv_type::PublicKey);
    // The Mac is the accessory here and the phone the controller, hence the different labels in
    // build_m5(). Both sign the derived bytes, then the identifier, then the public key, and the
    // order must match the signer's.
    Bytes signed_data = hkdf512(k, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
    append(signed_data, mac_id);
    append(signed_data, out.mac_public_key);
    // The key comes from the same message as the signature, so this shows that the Mac holds the
    // private half; pair_verify() later needs this key to recognise it.
    out.mac_signature_ok = crypto::ed25519_verify(out.mac_public_key, signed_data, mac.get(tlv_type::Signature));
    out.mac_info = *opack::opack_to_plist(mac.get(tlv_type::Info)).as_dictionary();
    co_return out;
  }

 private:
  // Each switch acts at its own layer: the small-order key is swapped in before signing, so the
  // signed data names the key that is sent; the signature is altered before sealing, so M5 still
  // opens; `corrupt_m5` alters the sealed bytes, so it does not.
  PhoneTlv build_m5(ByteView k, ByteView enc, const SetupMisbehaviour& bad) {
    Bytes public_key(id_.keys.public_key.begin(), id_.keys.public_key.end());
    if (bad.small_order_key) {
      // 1 followed by 31 zero bytes is the little-endian form of y = 1.
      public_key.assign(32, 0);
      public_key[0] = 1;  // the identity point
    }
    Bytes signed_data = hkdf512(k, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    append(signed_data, as_bytes(id_.identifier));
    append(signed_data, public_key);
    crypto::Signature64 sig = crypto::ed25519_sign(id_.keys.seed, signed_data);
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
    // The signature above covers the key even when its record is left out.
    if (!bad.omit_public_key) inner.add(tlv_type::PublicKey, public_key);
    inner.add(tlv_type::Signature, sig);
    inner.add(tlv_type::Info, opack::plist_to_opack(plist::Value(info)));
    Bytes sealed = crypto::chacha20_poly1305_seal(enc, phone_nonce("PS-Msg05"), {}, inner.encode());
    if (bad.corrupt_m5) sealed.back() ^= 0x80;
    PhoneTlv m5;
    m5.add(tlv_type::State, Bytes{5});
    m5.add(tlv_type::EncryptedData, sealed);
    return m5;
  }

 public:
  // -- pair-verify as the phone ------------------------------------------------

  // Answers the handshake, M1 and M3 and one createListener; the Mac's key
  // is `mac_public_key` (what pair-setup gave the phone).
  asio::awaitable<VerifyOutcome> pair_verify(ByteView mac_public_key, VerifyMisbehaviour bad = {}) {
    VerifyOutcome out;
    json hs = co_await receive(out);
    // A missing key on the way reads as null and so fails this test too.
    if (hs["request"]["_0"]["handshake"]["_0"]["hostOptions"]["attemptPairVerify"] != true)
      throw std::runtime_error("phone: handshake without attemptPairVerify");
    json hs_reply = {{"response", {{"_1", {{"handshake", {{"_0", {{"wireProtocolVersion", 19}}}}}}}}}};
    co_await send(hs_reply);

    PhoneTlv m1 = decode_verify(co_await receive(out));
    Bytes mac_ephemeral = m1.get(tlv_type::PublicKey);
    if (m1.get(tlv_type::State) != Bytes{1} || mac_ephemeral.size() != 32) throw std::runtime_error("phone: bad M1");
    if (bad.refuse_m1) {
      // A refusal keeps the State of the message it replaces, 2, and puts the Error record where
      // the key and the sealed data would be.
      PhoneTlv refusal;
      refusal.add(tlv_type::State, Bytes{2});
      refusal.add(tlv_type::Error, Bytes{2});
      co_await send_verify(refusal);
      co_await count_notices(out);
      co_return out;
    }

    crypto::X25519KeyPair eph = crypto::x25519_generate(crypto::system_random());
    Bytes own_ephemeral(eph.public_key.begin(), eph.public_key.end());
    // This and the next switch change only the bytes sent and signed. The phone still computes its
    // secret with the real private key, so the two sides no longer agree on one.
    if (bad.small_order_ephemeral) own_ephemeral.assign(32, 0);
    if (bad.short_ephemeral) own_ephemeral.resize(31);
    if (auto s = crypto::x25519(eph.private_key, mac_ephemeral)) out.shared_secret.assign(s->begin(), s->end());
    Bytes k = hkdf512(out.shared_secret, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");

    // The default is empty, which stands for the phone's real identifier.
    std::string claimed = bad.claimed_identifier.empty() ? id_.identifier : bad.claimed_identifier;
    // The signer's ephemeral key comes first, then its identifier, then the other side's key; the
    // Mac's signature in M3 uses the same order from its own side.
    Bytes to_sign = own_ephemeral;
    append(to_sign, as_bytes(claimed));
    append(to_sign, mac_ephemeral);
    crypto::Signature64 sig = crypto::ed25519_sign(id_.keys.seed, to_sign);
    if (bad.bad_signature) sig[0] ^= 0x40;
    PhoneTlv inner;
    inner.add(tlv_type::Identifier, as_bytes(claimed));
    inner.add(tlv_type::Signature, sig);
    // With the default identity the inner records take 38 + 66 bytes, and these add 304, making
    // 408. With the 16-byte tag that is 424, which add() splits into 255 and 169; without them the
    // 120 bytes fit in one record.
    if (bad.fragment_encrypted) inner.add(tlv_type::Info, Bytes(300, 0x01));  // makes the sealed data longer than 255
    Bytes sealed = crypto::chacha20_poly1305_seal(k, phone_nonce("PV-Msg02"), {}, inner.encode());
    PhoneTlv m2;
    m2.add(tlv_type::State, Bytes{2});
    m2.add(tlv_type::PublicKey, own_ephemeral);
    m2.add(tlv_type::EncryptedData, sealed);
    // Kept in the outcome so that a test can pass one run's M2 as `replayed_m2` to another.
    out.m2_sent = bad.replayed_m2 ? *bad.replayed_m2 : m2.encode();
    co_await send_verify_raw(out.m2_sent);

    json m3_message = co_await receive(out);
    // The Mac may turn M2 down with a notice in place of M3. This counts that one and returns
    // without waiting for the connection to close.
    if (is_notice(m3_message)) {
      ++out.verify_failed_notices;
      co_return out;
    }
    PhoneTlv m3 = decode_verify(m3_message);
    std::optional<Bytes> m3_inner =
        crypto::chacha20_poly1305_open(k, phone_nonce("PV-Msg03"), {}, m3.get(tlv_type::EncryptedData));
    if (!m3_inner) throw std::runtime_error("phone: M3 does not open");
    PhoneTlv mac = PhoneTlv::decode(*m3_inner);
    Bytes mac_id = mac.get(tlv_type::Identifier);
    out.mac_identifier.assign(mac_id.begin(), mac_id.end());
    Bytes mac_signed = mac_ephemeral;
    append(mac_signed, mac_id);
    append(mac_signed, own_ephemeral);
    // Checked against the caller's key and not one taken from M3, so it ties the Mac to the
    // earlier pairing.
    out.mac_signature_ok = crypto::ed25519_verify(mac_public_key, mac_signed, mac.get(tlv_type::Signature));

    // Comes after the signature check, so the outcome still tells who the Mac was and whether it
    // signed correctly.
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
    // A bad signature from the Mac is refused even with no switch set.
    if (bad.refuse_m3 || !out.mac_signature_ok) m4.add(tlv_type::Error, Bytes{2});
    co_await send_verify(m4);
    if (m4.has(tlv_type::Error)) {
      co_await count_notices(out);
      co_return out;
    }

    // The encrypted createListener exchange under the main keys.
    Bytes client_key = crypto::hkdf(crypto::Hash::Sha512, out.shared_secret, {}, as_bytes("ClientEncrypt-main"), 32);
    // One key per direction: the Mac seals with the client key and the phone with this one.
    Bytes server_key = crypto::hkdf(crypto::Hash::Sha512, out.shared_secret, {}, as_bytes("ServerEncrypt-main"), 32);
    // An encrypted frame has no "plain" part, so receive() returns it whole and the path starts at
    // "message".
    json request = co_await receive(out);
    std::optional<Bytes> sealed_request = base64_decode(request["message"]["streamEncrypted"]["_0"].get<std::string>());
    if (!sealed_request) throw std::runtime_error("phone: request not Base64");
    std::optional<Bytes> plain;
    // Tries counters 0 to 3 and keeps the first that opens the request, so the test can see which
    // one the Mac used.
    for (std::uint64_t counter = 0; counter < 4 && !plain; ++counter) {
      Bytes nonce;
      // The counter takes 8 little-endian bytes and zeros fill the rest: counter 1 is 01 followed
      // by eleven zero bytes.
      append_le64(nonce, counter);
      nonce.resize(12, 0);
      plain = crypto::chacha20_poly1305_open(client_key, nonce, {}, *sealed_request);
      if (plain) out.listener_nonce_counter = counter;
    }
    if (!plain) throw std::runtime_error("phone: request does not open");
    json inner_request = json::parse(std::string(plain->begin(), plain->end()));
    out.listener_key = inner_request["request"]["_0"]["createListener"]["key"].get<std::string>();
    if (inner_request["request"]["_0"]["createListener"]["transportProtocolType"] != "tcp")
      throw std::runtime_error("phone: listener transport");
    json reply = {{"response", {{"_1", {{"createListener", {{"port", bad.port}}}}}}}};
    std::string text = reply.dump();
    Bytes nonce;
    // Answers under the request's own counter. The nonce is the same but the key is not, so no key
    // and nonce pair is used twice.
    append_le64(nonce, out.listener_nonce_counter);
    nonce.resize(12, 0);
    Bytes sealed_reply = crypto::chacha20_poly1305_seal(server_key, nonce, {}, as_bytes(text));
    // One changed bit is enough to make the authentication fail when the Mac opens the reply.
    if (bad.corrupt_listener_reply) sealed_reply[0] ^= 1;
    // Wrapped by hand because send() would put it in a plain message; it still takes its number
    // from the shared sequence.
    json encrypted = {{"message", {{"streamEncrypted", {{"_0", base64_encode(sealed_reply)}}}}},
                      {"originatedBy", "device"},
                      {"sequenceNumber", sequence_++}};
    co_await write_frame(stream_, encrypted);
    co_return out;
  }

 private:
  template <class Outcome>
  asio::awaitable<json> receive(Outcome& out) {
    // Number and origin are noted before unwrapping, so encrypted frames count as well, and at()
    // throws when either is missing. Plain frames come back as their payload alone.
    json m = co_await read_frame(stream_);
    out.mac_sequence_numbers.push_back(m.at("sequenceNumber").get<std::uint64_t>());
    out.mac_origins.push_back(m.at("originatedBy").get<std::string>());
    if (m["message"].contains("plain")) co_return m["message"]["plain"]["_0"];
    co_return m;
  }

  asio::awaitable<void> send(const json& payload) {
    json message = plain_message(payload, "device", sequence_++);
    co_await write_frame(stream_, message);
  }

  // `start` becomes startNewSession, which pair_setup() sets only on the first M1.
  asio::awaitable<void> send_setup(const PhoneTlv& tlv, bool start) {
    json message = {{"event",
                     {{"_0",
                       {{"pairingData",
                         {{"_0",
                           {{"data", base64_encode(tlv.encode())},
                            {"kind", "setupManualPairing"},
                            {"startNewSession", start}}}}}}}}}};
    co_await send(message);
  }

  // Accepts only manual pair-setup data that does not start a session, since starting one is left
  // to the phone.
  asio::awaitable<PhoneTlv> receive_setup(SetupOutcome& out) {
    json m = co_await receive(out);
    const json& data = m["event"]["_0"]["pairingData"]["_0"];
    if (data["kind"] != "setupManualPairing" || data["startNewSession"] != false)
      throw std::runtime_error("phone: pairing data shape " + m.dump());
    std::optional<Bytes> bytes = base64_decode(data["data"].get<std::string>());
    if (!bytes) throw std::runtime_error("phone: pairing data not Base64");
    co_return PhoneTlv::decode(*bytes);
  }

  // Takes encoded bytes rather than records, so a replayed M2 goes out exactly as given.
  asio::awaitable<void> send_verify_raw(const Bytes& tlv) {
    json message = {
        {"event",
         {{"_0",
           {{"pairingData",
             {{"_0",
               {{"data", base64_encode(tlv)}, {"kind", "verifyManualPairing"}, {"startNewSession", false}}}}}}}}}};
    co_await send(message);
  }
  asio::awaitable<void> send_verify(const PhoneTlv& tlv) { co_await send_verify_raw(tlv.encode()); }

  // The test for "event" has to come first: operator[] on a const json needs the key to exist.
  static bool is_notice(const json& m) { return m.contains("event") && m["event"]["_0"].contains("pairVerifyFailed"); }

  static PhoneTlv decode_verify(const json& m) {
    const json& data = m["event"]["_0"]["pairingData"]["_0"];
    if (data["kind"] != "verifyManualPairing") throw std::runtime_error("phone: verify kind " + m.dump());
    std::optional<Bytes> bytes = base64_decode(data["data"].get<std::string>());
    if (!bytes) throw std::runtime_error("phone: verify data not Base64");
    return PhoneTlv::decode(*bytes);
  }

  // Reads verify-failed notices until the Mac closes the connection.
  asio::awaitable<void> count_notices(VerifyOutcome& out) {
    while (true) {
      json m;
      try {
        // A failed read is taken as the Mac having closed the connection, which is how this loop
        // ends normally; if the Mac keeps it open, the exchange goes on waiting.
        m = co_await receive(out);
      } catch (const std::exception&) {
        co_return;
      }
      // Thrown outside the try block, so an unexpected frame reaches the test instead of passing
      // for a close.
      if (!is_notice(m)) throw std::runtime_error("phone: expected a verify-failed notice: " + m.dump());
      ++out.verify_failed_notices;
    }
  }

  ReadWrite& stream_;
  PhoneIdentity id_;
  // Counts each frame the phone sends, plain or encrypted, starting from 0.
  std::uint64_t sequence_ = 0;
};

}  // namespace pelorus::remote_pairing::testing
