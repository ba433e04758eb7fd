/*
 * Builds the pairing errors and turns them into text. The static factories pair a kind with the
 * payload that kind uses, a text or a TLV type, and display(), debug() and source() later read the
 * payload back according to the kind. make_error() puts the finished value behind a shared pointer
 * inside a PelorusError, and throw_error() throws that wrapper, so callers catch PelorusError and
 * reach the details through it.
 */
#include "remote_pairing/remote_pairing_error.hpp"

#include <memory>

namespace pelorus::remote_pairing {

RemotePairingError RemotePairingError::unknown_tlv(std::uint8_t type) { return {Kind::UnknownTlv, {}, type}; }
RemotePairingError RemotePairingError::malformed_tlv() { return {Kind::MalformedTlv}; }
RemotePairingError RemotePairingError::pairing_rejected(std::string text) {
  return {Kind::PairingRejected, std::move(text)};
}
RemotePairingError RemotePairingError::base64_decode_error(std::string decoder_error) {
  return {Kind::Base64DecodeError, std::move(decoder_error)};
}
RemotePairingError RemotePairingError::pair_verify_failed() { return {Kind::PairVerifyFailed}; }
RemotePairingError RemotePairingError::srp_auth_failed() { return {Kind::SrpAuthFailed}; }
// `step` is copied into a std::string, so it must point to a terminated string and never be null.
RemotePairingError RemotePairingError::peer_not_verified(const char* step) { return {Kind::PeerNotVerified, step}; }
RemotePairingError RemotePairingError::signer_refused(std::string text) {
  return {Kind::SignerRefused, std::move(text)};
}
RemotePairingError RemotePairingError::chacha_encryption() { return {Kind::ChachaEncryption}; }

std::string RemotePairingError::display() const {
  switch (kind_) {
    case Kind::UnknownTlv:
      return "Unknown TLV: " + std::to_string(tlv_type_);
    case Kind::MalformedTlv:
      return "Malformed TLV";
    case Kind::PairingRejected:
      return "Pairing rejected: " + text_;
    case Kind::Base64DecodeError:
      // The decoder's own message is left out here because source() hands it out separately;
      // debug() does include it.
      return "Base64 decode error";
    case Kind::PairVerifyFailed:
      return "Pair verify failed";
    case Kind::SrpAuthFailed:
      return "SRP auth failed";
    case Kind::PeerNotVerified:
      return "Peer not verified: " + text_;
    case Kind::SignerRefused:
      return "The pairing's signer didn't sign: " + text_;
    case Kind::ChachaEncryption:
      return "Chacha encryption error";
  }
  // Reached only for a value outside the enumeration, as each kind returns above. With no default
  // label, a compiler can warn about a kind that was added without a case.
  return {};
}

std::optional<ErrorSource> RemotePairingError::source() const {
  if (kind_ != Kind::Base64DecodeError) return std::nullopt;
  return ErrorSource{text_, debug_quote(text_)};
}

std::string RemotePairingError::debug() const {
  switch (kind_) {
    case Kind::UnknownTlv:
      return "UnknownTlv(" + std::to_string(tlv_type_) + ")";
    case Kind::MalformedTlv:
      return "MalformedTlv";
    case Kind::PairingRejected:
      return "PairingRejected(" + debug_quote(text_) + ")";
    case Kind::Base64DecodeError:
      return "Base64DecodeError(" + debug_quote(text_) + ")";
    case Kind::PairVerifyFailed:
      return "PairVerifyFailed";
    case Kind::SrpAuthFailed:
      return "SrpAuthFailed";
    case Kind::PeerNotVerified:
      return "PeerNotVerified(" + debug_quote(text_) + ")";
    case Kind::SignerRefused:
      return "SignerRefused(" + debug_quote(text_) + ")";
    case Kind::ChachaEncryption:
      // No payload is kept for this kind, so the word in brackets is fixed text.
      return "ChachaEncryption(Error)";
  }
  return {};
}

PelorusError make_error(RemotePairingError error) {
  return PelorusError::wrap(PelorusError::Kind::RemotePairing, std::make_shared<RemotePairingError>(std::move(error)));
}

void throw_error(RemotePairingError error) { throw make_error(std::move(error)); }

}  // namespace pelorus::remote_pairing
