/*
 * Builds a TLS server context around one pre-shared key and checks what a connection agreed on.
 * `serverContext` stores a copy of the key in the context; during a handshake OpenSSL calls
 * `serverPsk`, which compares the identity and fetches the key back through the connection's
 * context. `pinned` then looks at the version and cipher in use.
 */
#include "live/live_tls.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace valtric::live {

namespace {

using Key = LiveTls::Key;

// The key lives in the context's ex data and is wiped when the context goes.
int keyIndex() {
  // One index serves every context in the process, and the static makes the registration happen
  // once.
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, [](void*, void* key, CRYPTO_EX_DATA*, int, long, void*) {
        if (key) OPENSSL_clear_free(key, sizeof(Key));
      });
  return index;
}

const Key* keyOf(SSL* ssl) { return static_cast<const Key*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), keyIndex())); }

unsigned int copyKey(SSL* ssl, unsigned char* psk, unsigned int maxLength) {
  const Key* key = keyOf(ssl);
  // Returning 0 tells OpenSSL there is no key, which fails the handshake; a key is never cut to
  // fit.
  if (!key || key->size() > maxLength) return 0;
  std::memcpy(psk, key->data(), key->size());
  return static_cast<unsigned int>(key->size());
}

unsigned int serverPsk(SSL* ssl, const char* offered, unsigned char* psk, unsigned int maxLength) {
  // The null check must come first, because a `string_view` can't be built from a null pointer.
  if (!offered || std::string_view(offered) != LiveTls::identity) return 0;
  return copyKey(ssl, psk, maxLength);
}

asio::ssl::context pinnedContext(asio::ssl::context::method method, const Key& key) {
  asio::ssl::context context(method);
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  // Without tickets or a session cache no connection can resume an earlier one, so each must prove
  // the key in a full handshake.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_set_cipher_list(ctx, LiveTls::suiteName) != 1)
    throw std::runtime_error("the live link's cipher LiveTls::suite is missing");
  // Allocated by OpenSSL because the index's callback releases it with `OPENSSL_clear_free`.
  auto* copy = static_cast<Key*>(OPENSSL_malloc(sizeof(Key)));
  if (!copy) throw std::bad_alloc();
  *copy = key;
  SSL_CTX_set_ex_data(ctx, keyIndex(), copy);
  return context;
}

}  // namespace

asio::ssl::context LiveTls::serverContext(const Key& key) {
  auto context = pinnedContext(asio::ssl::context::tls_server, key);
  SSL_CTX_set_psk_server_callback(context.native_handle(), serverPsk);
  return context;
}

bool LiveTls::pinned(SSL* ssl) {
  if (!ssl || SSL_version(ssl) != TLS1_2_VERSION) return false;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  return cipher && SSL_CIPHER_get_protocol_id(cipher) == suite;
}

}  // namespace valtric::live
