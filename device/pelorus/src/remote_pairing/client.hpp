// The Mac's side of pair-verify with a paired phone, and the encrypted
// requests that follow it (the tunnel listener).
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "core/bytes.hpp"
#include "crypto/crypto.hpp"
#include "crypto/random.hpp"
#include "plist/value.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "remote_pairing/socket.hpp"
#include "remote_pairing/tlv.hpp"

namespace pelorus::remote_pairing {

inline constexpr std::uint64_t kHostWireProtocolVersion = 19;

struct MainCiphers {
  crypto::Key32 client;  // Mac to phone
  crypto::Key32 server;  // phone to Mac
};

// HKDF-SHA512 of `key` (no salt) with "ClientEncrypt-main" and "ServerEncrypt-main".
MainCiphers derive_main_ciphers(ByteView key);

// The channel key before pair-verify replaces it: all zero, as the phone expects.
inline constexpr crypto::Key32 kPreVerifyKey{};

class RemotePairingClient {
 public:
  // `socket` should be labelled kOriginHost.
  // `host_identifier` labels the connection; `pre_verify_key` is the channel's key until pair-verify.
  RemotePairingClient(RpPairingSocket socket, std::string host_identifier,
                      crypto::RandomSource& random = crypto::system_random(),
                      const crypto::Key32& pre_verify_key = kPreVerifyKey);
  ~RemotePairingClient();
  RemotePairingClient(const RemotePairingClient&) = delete;
  RemotePairingClient& operator=(const RemotePairingClient&) = delete;

  asio::awaitable<void> attempt_pair_verify();
  // Proves the record's identity, checks the phone's, and switches to the session keys.
  asio::awaitable<void> validate_pairing(const RpPairingFile& file);
  // The port of the phone's new TLS-PSK tunnel listener.
  asio::awaitable<std::uint16_t> create_tcp_listener();

  asio::awaitable<void> send_pairing_data(const plist::Dictionary& data);
  // The "data" value of the phone's pairing data.
  asio::awaitable<plist::Value> receive_pairing_data();
  asio::awaitable<void> send_pair_verified_failed();
  // One sealed request and its sealed reply's "response"._1.
  asio::awaitable<plist::Value> send_receive_encrypted_request(const plist::Value& request);

  // After pair-verify the X25519 shared secret: the tunnel's pre-shared key.
  const Bytes& encryption_key() const { return key_; }
  const std::string& host_identifier() const { return host_identifier_; }
  std::uint64_t sequence_number() const { return sequence_; }

 private:
  asio::awaitable<void> send_plain(const plist::Value& payload);
  // M2: the phone's answer to M1, checked for shape; M4: its verdict on M3.
  asio::awaitable<std::vector<tlv::TLV8Entry>> receive_verify_answer(bool has_peer_key);
  asio::awaitable<void> receive_verify_result();

  RpPairingSocket socket_;
  std::string host_identifier_;
  crypto::RandomSource& random_;
  Bytes key_;
  std::uint64_t sequence_ = 0;
  std::uint64_t encrypted_counter_ = 0;
  MainCiphers ciphers_;
};

}  // namespace pelorus::remote_pairing
