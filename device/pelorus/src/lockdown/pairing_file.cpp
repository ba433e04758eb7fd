#include "lockdown/pairing_file.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "plist/codec.hpp"

namespace pelorus::lockdown {
namespace {

constexpr const char* kParseFailed = "failed to parse raw pairing file from bytes";
constexpr const char* kConvertFailed = "failed to convert raw pairing file into pairing file";
constexpr const char* kCertificateLabel = "CERTIFICATE";
constexpr const char* kPrivateKeyLabel = "PRIVATE KEY";

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_base64_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto code_point = next_code_point(s, i);
    if (!code_point) return false;
    const char32_t c = *code_point;
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '/' && c != '=' && !is_white_space(c)) return false;
  }
  return true;
}

// The DER of the first PEM certificate in `pem`; throws with OpenSSL's reason.
Bytes pem_certificate_to_der(const Bytes& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) throw std::runtime_error("out of memory");
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) throw std::runtime_error("no valid certificate in PEM section");
  int len = i2d_X509(cert.get(), nullptr);
  if (len <= 0) throw std::runtime_error("certificate cannot be encoded");
  Bytes der(static_cast<std::size_t>(len));
  unsigned char* out = der.data();
  i2d_X509(cert.get(), &out);
  return der;
}

}  // namespace

Bytes ensure_pem_headers(ByteView bytes, std::string_view label) {
  std::string_view text = as_text(bytes);
  bool utf8 = valid_utf8(text);
  if (utf8 && text.find("-----BEGIN") != std::string_view::npos && text.find("-----END") != std::string_view::npos)
    return Bytes(bytes.begin(), bytes.end());

  std::string body;
  if (utf8 && is_base64_text(text)) {
    for (char c : text)
      if (c != '\n' && c != '\r' && c != ' ') body.push_back(c);
  } else {
    body = base64_encode(bytes);
  }

  std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
  if (body.empty()) pem += "\n";
  // Cut by characters, not bytes: other white space may be more than one byte long.
  for (std::size_t i = 0; i < body.size();) {
    std::size_t start = i;
    for (int n = 0; n < 64 && i < body.size(); ++n) {
      if (!next_code_point(body, i)) ++i;
    }
    pem.append(body, start, i - start);
    pem += "\n";
  }
  pem += "-----END " + std::string(label) + "-----";
  return to_bytes(pem);
}

PairingFile PairingFile::from_bytes(ByteView bytes) {
  RawPairingFile raw;
  try {
    raw = RawPairingFile::from_value(plist::from_bytes(bytes));
  } catch (const std::exception& e) {
    log().warn("Unable to convert bytes to raw pairing file: {}", debug_quote(e.what()));
    throw PelorusError::unexpected_response(kParseFailed);
  }
  return from_raw(std::move(raw));
}

PairingFile PairingFile::from_value(const plist::Value& value) { return from_raw(RawPairingFile::from_value(value)); }

PairingFile PairingFile::from_raw(RawPairingFile raw) {
  PairingFile file;
  try {
    file.device_certificate = pem_certificate_to_der(ensure_pem_headers(raw.device_certificate, kCertificateLabel));
    file.host_certificate = pem_certificate_to_der(ensure_pem_headers(raw.host_certificate, kCertificateLabel));
    file.root_certificate = pem_certificate_to_der(ensure_pem_headers(raw.root_certificate, kCertificateLabel));
  } catch (const std::exception& e) {
    log().warn("Unable to convert raw pairing file into pairing file: {}", debug_quote(e.what()));
    throw PelorusError::unexpected_response(kConvertFailed);
  }
  file.host_private_key = std::move(raw.host_private_key);
  file.root_private_key = std::move(raw.root_private_key);
  file.system_buid = std::move(raw.system_buid);
  file.host_id = std::move(raw.host_id);
  file.escrow_bag = std::move(raw.escrow_bag);
  file.wifi_mac_address = std::move(raw.wifi_mac_address);
  file.udid = std::move(raw.udid);
  return file;
}

RawPairingFile PairingFile::to_raw() const {
  return RawPairingFile{ensure_pem_headers(device_certificate, kCertificateLabel),
                        ensure_pem_headers(host_private_key, kPrivateKeyLabel),
                        ensure_pem_headers(host_certificate, kCertificateLabel),
                        ensure_pem_headers(root_private_key, kPrivateKeyLabel),
                        ensure_pem_headers(root_certificate, kCertificateLabel),
                        system_buid,
                        host_id,
                        escrow_bag,
                        wifi_mac_address,
                        udid};
}

Bytes PairingFile::serialize() const {
  try {
    return to_bytes(plist::to_xml(to_raw().to_dictionary()));
  } catch (const plist::Error& e) {
    throw PelorusError::plist(e.what());
  }
}

std::string PairingFile::debug() const {
  return "PairingFile { host_id: " + debug_quote(host_id) + ", system_buid: " + debug_quote(system_buid) +
         ", udid: " + (udid ? "Some(" + debug_quote(*udid) + ")" : std::string("None")) + ", .. }";
}

}  // namespace pelorus::lockdown
