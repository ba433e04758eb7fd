#include "remote_pairing/rp_pairing_file.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/uuid.hpp"
#include "plist/codec.hpp"
#include "plist/value.hpp"

namespace pelorus::remote_pairing {
namespace {

constexpr Uuid::Octets kDnsNamespace{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                     0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

PelorusError missing_field(std::string_view key) {
  return PelorusError::plist("missing field `" + std::string(key) + "`");
}

std::optional<crypto::Key32> point_at(const plist::Dictionary& dict, std::string_view key) {
  const Bytes* data = dict.get_data(key);
  if (!data || data->size() != 32 || !is_ed25519_point(*data)) return std::nullopt;
  crypto::Key32 out;
  std::memcpy(out.data(), data->data(), 32);
  return out;
}

Bytes key_bytes(const crypto::Key32& key) { return Bytes(key.begin(), key.end()); }

}  // namespace

std::string uuid_v3_dns(std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), kDnsNamespace.data(), kDnsNamespace.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), name.data(), name.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    throw PelorusError::internal_error("MD5 failed");
  }
  Uuid::Octets octets;
  std::memcpy(octets.data(), digest, octets.size());
  octets[6] = static_cast<std::uint8_t>((octets[6] & 0x0F) | 0x30);
  octets[8] = static_cast<std::uint8_t>((octets[8] & 0x3F) | 0x80);
  return Uuid(octets).to_string();
}

bool is_ed25519_point(ByteView key) {
  return key.size() == crypto_core_ed25519_BYTES && sodium_init() >= 0 &&
         crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

RpPairingFile RpPairingFile::generate(std::string_view name, crypto::RandomSource& random) {
  RpPairingFile file;
  crypto::Ed25519KeyPair pair = crypto::ed25519_generate(random);
  file.seed_ = pair.seed;
  file.public_key_ = pair.public_key;
  crypto::wipe(pair.seed);
  file.identifier_ = uuid_v3_dns(name);
  return file;
}

RpPairingFile::~RpPairingFile() { crypto::wipe(seed_); }

void RpPairingFile::recreate_signing_keys(crypto::RandomSource& random) {
  crypto::Ed25519KeyPair pair = crypto::ed25519_generate(random);
  crypto::wipe(seed_);
  seed_ = pair.seed;
  public_key_ = pair.public_key;
  crypto::wipe(pair.seed);
  alt_irk_.reset();
  peer_public_key_.reset();
  peer_identifier_.reset();
}

Bytes RpPairingFile::to_bytes() const {
  plist::Dictionary dict;
  dict.insert("public_key", key_bytes(public_key_));
  Bytes seed = key_bytes(seed_);
  dict.insert("private_key", seed);
  crypto::wipe(seed);
  dict.insert("identifier", identifier_);
  if (alt_irk_) dict.insert("alt_irk", *alt_irk_);
  if (peer_public_key_) dict.insert("peer_public_key", key_bytes(*peer_public_key_));
  if (peer_identifier_) dict.insert("peer_identifier", *peer_identifier_);
  // A file read leniently may hold text the XML form cannot carry (a control character).
  std::string xml;
  try {
    xml = plist::to_xml(plist::Value(std::move(dict)));
  } catch (const plist::Error& e) {
    throw PelorusError::plist(e.what());
  }
  Bytes out = pelorus::to_bytes(xml);
  crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(xml.data()), xml.size()));
  return out;
}

RpPairingFile RpPairingFile::from_bytes(ByteView bytes) {
  plist::Dictionary dict;
  try {
    dict = plist::dictionary_from_bytes(bytes);
  } catch (const plist::Error& e) {
    throw PelorusError::plist(e.what());
  }
  if (log().should_log(spdlog::level::debug)) {
    plist::Dictionary shown = dict;
    shown.erase("private_key");
    log().debug("Read dictionary for rppairingfile: {}", plist::render_for_log(shown));
  }

  RpPairingFile file;
  std::optional<crypto::Key32> public_key = point_at(dict, "public_key");
  if (!public_key) {
    log().warn("plist did not contain valid public key bytes");
    throw missing_field("public_key");
  }
  file.public_key_ = *public_key;

  const Bytes* seed = dict.get_data("private_key");
  if (!seed || seed->size() != 32) {
    log().warn("plist did not contain valid private key bytes");
    throw missing_field("private_key");
  }
  std::memcpy(file.seed_.data(), seed->data(), 32);

  const std::string* identifier = dict.get_string("identifier");
  if (!identifier) {
    log().warn("plist did not contain identifier");
    throw missing_field("identifier");
  }
  file.identifier_ = *identifier;

  if (const Bytes* alt_irk = dict.get_data("alt_irk")) {
    file.alt_irk_ = *alt_irk;
  } else {
    log().warn("plist did not contain alt_irk");
  }

  if (dict.contains("peer_public_key")) {
    file.peer_public_key_ = point_at(dict, "peer_public_key");
    if (!file.peer_public_key_) {
      log().warn("plist held a peer public key that isn't one");
      throw missing_field("peer_public_key");
    }
  }
  if (const std::string* peer_identifier = dict.get_string("peer_identifier")) file.peer_identifier_ = *peer_identifier;
  return file;
}

crypto::Signature64 RpPairingFile::sign(ByteView message) const { return crypto::ed25519_sign(seed_, message); }

std::string RpPairingFile::debug() const {
  auto hex_or_none = [](const auto& opt) { return opt ? "Some(" + to_hex(*opt) + ")" : std::string("None"); };
  // The identity key is a secret of the phone's: its length only.
  const std::string irk = alt_irk_ ? "Some(<" + std::to_string(alt_irk_->size()) + " bytes>)" : "None";
  return "RpPairingFile { e_public_key: " + to_hex(public_key_) + ", identifier: " + debug_quote(identifier_) +
         ", alt_irk: " + irk + ", peer_public_key: " + hex_or_none(peer_public_key_) +
         ", peer_identifier: " + (peer_identifier_ ? "Some(" + debug_quote(*peer_identifier_) + ")" : "None") +
         ", signer: " + (signer_ ? "Some(..)" : "None") + " }";
}

}  // namespace pelorus::remote_pairing
