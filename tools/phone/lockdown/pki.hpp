// The certificates and keys of one lockdown pairing, made with OpenSSL: a host root authority, a
// host and a device identity.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "core/bytes.hpp"

namespace tools::phone::lockdown {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::shared_ptr<EVP_PKEY>;
using Cert = std::shared_ptr<X509>;

Key make_rsa_key(int bits);

// A certificate for `key`, signed by `issuer_key` (itself when `issuer` is null).
Cert make_certificate(const Key& key, const std::string& common_name, const Cert& issuer, const Key& issuer_key,
                      const EVP_MD* digest, long serial);

pelorus::Bytes der(const Cert& cert);
pelorus::Bytes pem(const Cert& cert);
pelorus::Bytes pem(const Key& key);

// The identities of one pairing: the host's root signs the host and the device certificates.
struct Pki {
  Key root_key, host_key, device_key;
  Cert root, host, device;

  // Modern: 2048-bit RSA, SHA-256. Old style: 1024-bit RSA, SHA-1.
  static Pki make(bool old_style = false);

  // Made once per program: key generation is the slow part.
  static const Pki& modern();
  static const Pki& old_style();
};

}  // namespace tools::phone::lockdown
