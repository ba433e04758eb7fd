// The errors of RemotePairing; they travel inside PelorusError::RemotePairing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/pelorus_error.hpp"

namespace pelorus::remote_pairing {

// One value type for the pairing failures, told apart by kind(). The constructor is private, so
// objects start out in the factories and a kind can't be paired with the wrong payload.
class RemotePairingError : public ProtocolError {
 public:
  enum class Kind {
    UnknownTlv,
    MalformedTlv,
    PairingRejected,
    Base64DecodeError,
    PairVerifyFailed,
    SrpAuthFailed,
    PeerNotVerified,
    SignerRefused,
    ChachaEncryption,
  };

  static RemotePairingError unknown_tlv(std::uint8_t type);
  static RemotePairingError malformed_tlv();
  static RemotePairingError pairing_rejected(std::string text);
  static RemotePairingError base64_decode_error(std::string decoder_error);
  static RemotePairingError pair_verify_failed();
  static RemotePairingError srp_auth_failed();
  // `step` names the step that could not prove the peer.
  static RemotePairingError peer_not_verified(const char* step);
  static RemotePairingError signer_refused(std::string text);
  static RemotePairingError chacha_encryption();

  Kind kind() const { return kind_; }
  std::uint8_t tlv_type() const { return tlv_type_; }
  const std::string& text() const { return text_; }

  std::string display() const override;
  std::string debug() const override;
  // The Base64 decoder's error of Base64DecodeError.
  std::optional<ErrorSource> source() const override;
  // The code is the enumerator's position counted from one: UnknownTlv gives 1, Base64DecodeError
  // 4 and ChachaEncryption 9. Reordering or inserting kinds changes the codes of those that
  // follow, so new ones belong at the end.
  std::uint32_t sub_code() const override { return static_cast<std::uint32_t>(kind_) + 1; }

 private:
  RemotePairingError(Kind kind, std::string text = {}, std::uint8_t tlv_type = 0)
      : kind_(kind), text_(std::move(text)), tlv_type_(tlv_type) {}

  Kind kind_;
  // Meaning depends on the kind: a rejection or refusal text, the decoder's error, or the failed
  // step; empty for the rest.
  std::string text_;
  // Set by unknown_tlv() alone; 0 otherwise.
  std::uint8_t tlv_type_;
};

// PelorusError::RemotePairing around `error`.
PelorusError make_error(RemotePairingError error);
[[noreturn]] void throw_error(RemotePairingError error);

}  // namespace pelorus::remote_pairing
