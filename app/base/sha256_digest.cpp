/*
 * Computes SHA-256 with OpenSSL's one-shot digest call and renders the 32 bytes as lower-case
 * hexadecimal, either byte by byte or joined.
 */
#include "base/sha256_digest.hpp"

#include <cstdio>

#include <openssl/evp.h>

#include "base/bytes.hpp"

namespace valtric::base {

SHA256Digest SHA256Digest::hash(std::string_view data) {
  SHA256Digest digest;
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.bytes.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

std::array<std::string, 32> SHA256Digest::map() const {
  std::array<std::string, 32> hex;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Two digits and the closing NUL; "%02x" keeps the leading zero of small bytes.
    char text[3];
    std::snprintf(text, sizeof text, "%02x", bytes[i]);
    hex[i] = text;
  }
  return hex;
}

std::string SHA256Digest::hex() const { return base::hex(bytes); }

}  // namespace valtric::base
