/*
 * Derives key bytes through OpenSSL's HKDF, handing it digest, key, salt and info as one parameter
 * list, and throws when the algorithm is missing or the derivation fails.
 */
#include "base/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <stdexcept>

namespace valtric::base {

std::vector<std::uint8_t> hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                                     std::span<const std::uint8_t> info, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* context = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go; freeing null does
  // nothing.
  EVP_KDF_free(kdf);
  if (context == nullptr) throw std::runtime_error("HKDF is not available");
  // OpenSSL takes the parameters as non-const (it does not write them) and
  // refuses a null pointer even for an empty string.
  static std::uint8_t none = 0;
  auto octets = [](const char* name, std::span<const std::uint8_t> bytes) {
    return OSSL_PARAM_construct_octet_string(name, bytes.empty() ? &none : const_cast<std::uint8_t*>(bytes.data()),
                                             bytes.size());
  };
  char digest[] = "SHA256";
  // A length of 0 for the digest name makes OpenSSL measure the string itself.
  const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                                   octets(OSSL_KDF_PARAM_KEY, inputKey), octets(OSSL_KDF_PARAM_SALT, salt),
                                   octets(OSSL_KDF_PARAM_INFO, info), OSSL_PARAM_construct_end()};
  std::vector<std::uint8_t> out(length);
  // HKDF yields at most 255 blocks of 32 bytes, so a length above 8160 fails here.
  const int derived = EVP_KDF_derive(context, out.data(), out.size(), parameters);
  EVP_KDF_CTX_free(context);
  if (derived != 1) throw std::runtime_error("HKDF failed");
  return out;
}

}  // namespace valtric::base
