/*
 * Generates RSA keys and X.509 certificates with OpenSSL and turns them into DER or PEM bytes.
 * Pki::make builds a whole pairing: three keys first, then a self-signed root whose key signs the
 * other two certificates. The modern and old_style accessors each build one set on first use and
 * hand out the same object afterwards.
 */
#include "tools/phone/lockdown/pki.hpp"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tools::phone::lockdown {

using pelorus::Bytes;

Key make_rsa_key(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!key) throw std::runtime_error("RSA key generation failed");
  return Key(key, KeyDeleter{});
}

Cert make_certificate(const Key& key, const std::string& common_name, const Cert& issuer, const Key& issuer_key,
                      const EVP_MD* digest, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_set_pubkey(cert, key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer.get()) : name);
  // Signing comes last because the signature covers the fields set above; on failure no Cert owns
  // the object yet, so it is freed by hand.
  if (!X509_sign(cert, issuer_key.get(), digest)) {
    X509_free(cert);
    throw std::runtime_error("certificate signing failed");
  }
  return Cert(cert, CertDeleter{});
}

Bytes der(const Cert& cert) {
  int len = i2d_X509(cert.get(), nullptr);
  Bytes out(static_cast<std::size_t>(len));
  // i2d_X509 moves the pointer it is given past the bytes it wrote, so it gets a copy of the
  // start.
  unsigned char* p = out.data();
  i2d_X509(cert.get(), &p);
  return out;
}

Bytes pem(const Cert& cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO, so it is copied out before BIO_free.
  Bytes out(data, data + len);
  BIO_free(bio);
  return out;
}

Bytes pem(const Key& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  Bytes out(data, data + len);
  BIO_free(bio);
  return out;
}

Pki Pki::make(bool old_style) {
  int bits = old_style ? 1024 : 2048;
  const EVP_MD* md = old_style ? EVP_sha1() : EVP_sha256();
  Pki p;
  p.root_key = make_rsa_key(bits);
  p.host_key = make_rsa_key(bits);
  p.device_key = make_rsa_key(bits);
  p.root = make_certificate(p.root_key, "Root", nullptr, p.root_key, md, 1);
  p.host = make_certificate(p.host_key, "Host", p.root, p.root_key, md, 2);
  p.device = make_certificate(p.device_key, "Device", p.root, p.root_key, md, 3);
  return p;
}

const Pki& Pki::modern() {
  static const Pki p = make(false);
  return p;
}

const Pki& Pki::old_style() {
  static const Pki p = make(true);
  return p;
}

}  // namespace tools::phone::lockdown
