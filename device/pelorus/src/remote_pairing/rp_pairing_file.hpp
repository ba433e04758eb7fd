// The Mac's half of a RemotePairing pairing, stored as an XML property list.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "crypto/crypto.hpp"
#include "crypto/random.hpp"

namespace pelorus::remote_pairing {

// Signs pair-verify's message instead of the record's own key: a 64-byte
// Ed25519 signature, or the text of its refusal.
class PairingSigner {
 public:
  virtual ~PairingSigner() = default;
  virtual std::variant<crypto::Signature64, std::string> sign(ByteView message) = 0;
};

class RpPairingFile {
 public:
  // A fresh key pair; the identifier is the version 3 UUID of `name` in the DNS namespace.
  static RpPairingFile generate(std::string_view name, crypto::RandomSource& random = crypto::system_random());
  // PelorusError (Plist) when the bytes are not a usable record.
  static RpPairingFile from_bytes(ByteView bytes);

  RpPairingFile(const RpPairingFile&) = default;
  RpPairingFile(RpPairingFile&&) noexcept = default;
  RpPairingFile& operator=(const RpPairingFile&) = default;
  RpPairingFile& operator=(RpPairingFile&&) noexcept = default;
  ~RpPairingFile();

  // The stored form: "public_key", "private_key", "identifier", then
  // "alt_irk", "peer_public_key", "peer_identifier" when present.
  Bytes to_bytes() const;

  const std::string& identifier() const { return identifier_; }
  const crypto::Key32& e_public_key() const { return public_key_; }
  const std::optional<Bytes>& alt_irk() const { return alt_irk_; }
  const std::optional<crypto::Key32>& peer_public_key() const { return peer_public_key_; }
  const std::optional<std::string>& peer_identifier() const { return peer_identifier_; }
  const std::shared_ptr<PairingSigner>& signer() const { return signer_; }
  // Copies of the two halves of the Ed25519 key pair.
  crypto::Key32 public_key_bytes() const { return public_key_; }
  crypto::Key32 private_key_bytes() const { return seed_; }

  // A new key pair from the secure random source in place of the old (whose private key is wiped).
  // The file forgets its device: alt_irk, the peer's key and identifier go; identifier and signer stay.
  void recreate_signing_keys(crypto::RandomSource& random = crypto::system_random());

  void set_alt_irk(std::optional<Bytes> alt_irk) { alt_irk_ = std::move(alt_irk); }
  void set_peer_public_key(std::optional<crypto::Key32> key) { peer_public_key_ = key; }
  void set_peer_identifier(std::optional<std::string> id) { peer_identifier_ = std::move(id); }
  void set_signer(std::shared_ptr<PairingSigner> signer) { signer_ = std::move(signer); }

  // An Ed25519 signature by the record's own private key.
  crypto::Signature64 sign(ByteView message) const;

  // Everything but the private key; for the signer only whether one is set.
  std::string debug() const;

 private:
  RpPairingFile() = default;

  crypto::Key32 public_key_{};
  crypto::Key32 seed_{};
  std::string identifier_;
  std::optional<Bytes> alt_irk_;
  std::optional<crypto::Key32> peer_public_key_;
  std::optional<std::string> peer_identifier_;
  std::shared_ptr<PairingSigner> signer_;
};

// The name-based (MD5, version 3) UUID of `name` in the DNS namespace, lower case.
std::string uuid_v3_dns(std::string_view name);

// Whether 32 bytes decode as an Ed25519 point.
bool is_ed25519_point(ByteView key);

}  // namespace pelorus::remote_pairing
