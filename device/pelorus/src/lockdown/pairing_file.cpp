#include "lockdown/pairing_file.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "plist/codec.hpp"

namespace pelorus::lockdown {
namespace {

constexpr const char* kParseFailed = "failed to parse raw pairing file from bytes";
constexpr const char* kConvertFailed = "failed to convert raw pairing file into pairing file";

// Why the raw record was refused, in the reader's words.
struct FieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const plist::Value& required(const plist::Dictionary& d, const char* key) {
  const plist::Value* v = d.get(key);
  if (!v) throw FieldError(std::string("missing field `") + key + "`");
  return *v;
}

Bytes data_field(const plist::Value& v, const char* key) {
  const Bytes* data = v.as_data();
  if (!data) throw FieldError(std::string("invalid type for field `") + key + "`, expected data");
  return *data;
}

std::string string_field(const plist::Value& v, const char* key) {
  const std::string* text = v.as_string();
  if (!text) throw FieldError(std::string("invalid type for field `") + key + "`, expected a string");
  return *text;
}

// Decodes one UTF-8 sequence at `i`; false on malformed input.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return false;
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  out = cp;
  return true;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_base64_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    if (!next_code_point(s, i, c)) return false;
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '/' && c != '=' && !is_white_space(c)) return false;
  }
  return true;
}

bool is_utf8(std::string_view s) {
  char32_t c;
  for (std::size_t i = 0; i < s.size();)
    if (!next_code_point(s, i, c)) return false;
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
  bool utf8 = is_utf8(text);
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
      char32_t c;
      if (!next_code_point(body, i, c)) ++i;
    }
    pem.append(body, start, i - start);
    pem += "\n";
  }
  pem += "-----END " + std::string(label) + "-----";
  return to_bytes(pem);
}

PairingFile PairingFile::from_bytes(ByteView bytes) {
  PairingFile raw;
  try {
    plist::Dictionary d = plist::dictionary_from_bytes(bytes);
    raw.device_certificate = data_field(required(d, "DeviceCertificate"), "DeviceCertificate");
    raw.host_private_key = data_field(required(d, "HostPrivateKey"), "HostPrivateKey");
    raw.host_certificate = data_field(required(d, "HostCertificate"), "HostCertificate");
    raw.root_private_key = data_field(required(d, "RootPrivateKey"), "RootPrivateKey");
    raw.root_certificate = data_field(required(d, "RootCertificate"), "RootCertificate");
    raw.system_buid = string_field(required(d, "SystemBUID"), "SystemBUID");
    raw.host_id = string_field(required(d, "HostID"), "HostID");
    if (const plist::Value* v = d.get("EscrowBag")) raw.escrow_bag = data_field(*v, "EscrowBag");
    raw.wifi_mac_address = string_field(required(d, "WiFiMACAddress"), "WiFiMACAddress");
    if (const plist::Value* v = d.get("UDID")) raw.udid = string_field(*v, "UDID");
  } catch (const std::exception& e) {
    log().warn("Unable to convert bytes to raw pairing file: {}", debug_quote(e.what()));
    throw PelorusError::unexpected_response(kParseFailed);
  }

  try {
    raw.device_certificate = pem_certificate_to_der(ensure_pem_headers(raw.device_certificate, "CERTIFICATE"));
    raw.host_certificate = pem_certificate_to_der(ensure_pem_headers(raw.host_certificate, "CERTIFICATE"));
    raw.root_certificate = pem_certificate_to_der(ensure_pem_headers(raw.root_certificate, "CERTIFICATE"));
  } catch (const std::exception& e) {
    log().warn("Unable to convert raw pairing file into pairing file: {}", debug_quote(e.what()));
    throw PelorusError::unexpected_response(kConvertFailed);
  }
  return raw;
}

std::string PairingFile::debug() const {
  return "PairingFile { host_id: " + debug_quote(host_id) + ", system_buid: " + debug_quote(system_buid) +
         ", udid: " + (udid ? "Some(" + debug_quote(*udid) + ")" : std::string("None")) + ", .. }";
}

}  // namespace pelorus::lockdown
