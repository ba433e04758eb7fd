#include "remote_pairing/tls_psk/record.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "core/error.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

constexpr std::size_t kMacHeaderLength = 13;  // seq(8) type(1) version(2) length(2)

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

const char* mac_digest_name(CipherSuite suite) { return suite == CipherSuite::Aes128CbcSha ? "SHA1" : "SHA384"; }

const EVP_CIPHER* cbc_cipher(CipherSuite suite) {
  return suite == CipherSuite::Aes128CbcSha ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
}

void put_mac_header(std::uint8_t* h, std::uint64_t seq, std::uint8_t type, std::size_t length) {
  for (int i = 0; i < 8; ++i) h[i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  h[8] = type;
  h[9] = 0x03;
  h[10] = 0x03;
  h[11] = static_cast<std::uint8_t>(length >> 8);
  h[12] = static_cast<std::uint8_t>(length);
}

// HMAC under one fixed key; each compute restarts from the keyed state.
class RecordMac {
 public:
  RecordMac(ByteView key, CipherSuite suite) : size_(mac_length(suite)) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) fail("HMAC unavailable");
    ctx_ = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (!ctx_) fail("HMAC context allocation failed");
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(mac_digest_name(suite)), 0),
        OSSL_PARAM_construct_end(),
    };
    static const unsigned char empty = 0;
    if (EVP_MAC_init(ctx_, key.empty() ? &empty : key.data(), key.size(), params) != 1) fail("HMAC init failed");
  }
  ~RecordMac() { EVP_MAC_CTX_free(ctx_); }
  RecordMac(const RecordMac&) = delete;
  RecordMac& operator=(const RecordMac&) = delete;

  void compute(std::uint64_t seq, std::uint8_t type, const std::uint8_t* content, std::size_t length,
               std::uint8_t* out) {
    std::uint8_t header[kMacHeaderLength];
    put_mac_header(header, seq, type, length);
    std::size_t written = 0;
    if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1 || EVP_MAC_update(ctx_, header, sizeof header) != 1 ||
        (length != 0 && EVP_MAC_update(ctx_, content, length) != 1) || EVP_MAC_final(ctx_, out, &written, size_) != 1 ||
        written != size_)
      fail("record MAC failed");
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
  std::size_t size_;
};

class Cbc {
 public:
  Cbc(ByteView key, CipherSuite suite, bool encrypt) : encrypt_(encrypt) {
    ctx_ = EVP_CIPHER_CTX_new();
    if (!ctx_) fail("cipher context allocation failed");
    if (key.size() != key_length(suite) ||
        EVP_CipherInit_ex(ctx_, cbc_cipher(suite), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1)
      fail("cipher init failed");
  }
  ~Cbc() { EVP_CIPHER_CTX_free(ctx_); }
  Cbc(const Cbc&) = delete;
  Cbc& operator=(const Cbc&) = delete;

  // In place; length is a multiple of the block size.
  void run(const std::uint8_t* iv, std::uint8_t* data, std::size_t length) {
    int out_len = 0;
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv, encrypt_ ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx_, data, &out_len, data, static_cast<int>(length)) != 1 ||
        static_cast<std::size_t>(out_len) != length)
      fail("AES-CBC failed");
  }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool encrypt_;
};

// OpenSSL's stitched AES-128-CBC with HMAC-SHA1 (AES-NI only), which MACs, pads and encrypts a
// TLS record in one pass. It encrypts the random explicit IV as the record's first block, so the
// IV on the wire is that block's ciphertext: as unpredictable, and what OpenSSL's own TLS sends.
class StitchedSha1 {
 public:
  static std::unique_ptr<StitchedSha1> make(ByteView mac_key, ByteView write_key) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC-HMAC-SHA1", nullptr);
    if (!cipher) return nullptr;
    auto self = std::unique_ptr<StitchedSha1>(new StitchedSha1);
    self->ctx_ = EVP_CIPHER_CTX_new();
    static const std::uint8_t zero_iv[kIvLength] = {};
    const bool ok = self->ctx_ && write_key.size() == 16 &&
                    EVP_EncryptInit_ex(self->ctx_, cipher, nullptr, write_key.data(), zero_iv) == 1 &&
                    EVP_CIPHER_CTX_ctrl(self->ctx_, EVP_CTRL_AEAD_SET_MAC_KEY, static_cast<int>(mac_key.size()),
                                        const_cast<std::uint8_t*>(mac_key.data())) > 0;
    EVP_CIPHER_free(cipher);
    if (!ok) return nullptr;
    return self;
  }
  ~StitchedSha1() { EVP_CIPHER_CTX_free(ctx_); }

  // `body` holds IV ‖ content with room for MAC and padding; it is sealed in place.
  bool seal(std::uint64_t seq, std::uint8_t type, std::uint8_t* body, std::size_t content_length,
            std::size_t body_length) {
    std::uint8_t aad[kMacHeaderLength];
    put_mac_header(aad, seq, type, kIvLength + content_length);
    const int pad = EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_TLS1_AAD, sizeof aad, aad);
    if (pad <= 0 || kIvLength + content_length + static_cast<std::size_t>(pad) != body_length) return false;
    return EVP_Cipher(ctx_, body, body, static_cast<unsigned int>(body_length)) > 0;
  }

 private:
  StitchedSha1() = default;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace

Bytes make_record(std::uint8_t type, ByteView body) {
  Bytes out;
  out.reserve(kRecordHeaderLength + body.size());
  append_record_header(out, type, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void append_record_header(Bytes& out, std::uint8_t type, std::size_t length) {
  const std::uint8_t header[kRecordHeaderLength] = {type, 0x03, 0x03, static_cast<std::uint8_t>(length >> 8),
                                                    static_cast<std::uint8_t>(length)};
  out.insert(out.end(), header, header + kRecordHeaderLength);
}

Bytes make_handshake(std::uint8_t type, ByteView body) {
  Bytes out;
  out.reserve(kHandshakeHeaderLength + body.size());
  out.push_back(type);
  out.push_back(static_cast<std::uint8_t>(body.size() >> 16));
  out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<HandshakeMessage> parse_handshake_messages(ByteView bytes) {
  std::vector<HandshakeMessage> messages;
  std::size_t at = 0;
  while (bytes.size() - at > 3) {
    const std::size_t length =
        (std::size_t{bytes[at + 1]} << 16) | (std::size_t{bytes[at + 2]} << 8) | std::size_t{bytes[at + 3]};
    if (bytes.size() - at - kHandshakeHeaderLength < length) break;
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    messages.push_back({bytes[at], Bytes(first, first + static_cast<std::ptrdiff_t>(kHandshakeHeaderLength + length))});
    at += kHandshakeHeaderLength + length;
  }
  return messages;
}

Bytes compute_mac(ByteView mac_key, std::uint64_t seq, std::uint8_t type, ByteView content, CipherSuite suite) {
  RecordMac mac(mac_key, suite);
  Bytes out(mac_length(suite));
  mac.compute(seq, type, content.data(), content.size(), out.data());
  return out;
}

struct RecordSealer::State {
  State(ByteView mac_key, ByteView write_key, CipherSuite s)
      : suite(s),
        mac(mac_key, s),
        cbc(write_key, s, true),
        stitched(s == CipherSuite::Aes128CbcSha ? StitchedSha1::make(mac_key, write_key) : nullptr) {}
  CipherSuite suite;
  RecordMac mac;
  Cbc cbc;
  std::unique_ptr<StitchedSha1> stitched;
};

RecordSealer::RecordSealer(ByteView mac_key, ByteView write_key, CipherSuite suite)
    : state_(std::make_unique<State>(mac_key, write_key, suite)) {}
RecordSealer::~RecordSealer() = default;
RecordSealer::RecordSealer(RecordSealer&&) noexcept = default;
RecordSealer& RecordSealer::operator=(RecordSealer&&) noexcept = default;
CipherSuite RecordSealer::suite() const { return state_->suite; }

void RecordSealer::seal(std::uint64_t seq, std::uint8_t type, ByteView content, ByteView iv, Bytes& out) {
  if (iv.size() != kIvLength) fail("record IV must be 16 bytes");
  const std::size_t mac_len = mac_length(state_->suite);
  const std::size_t body_len = sealed_body_length(content.size(), state_->suite);
  const std::size_t start = out.size();
  out.resize(start + body_len);
  std::uint8_t* body = out.data() + start;
  std::memcpy(body, iv.data(), kIvLength);
  std::uint8_t* plain = body + kIvLength;
  if (!content.empty()) std::memcpy(plain, content.data(), content.size());
  if (state_->stitched) {
    if (!state_->stitched->seal(seq, type, body, content.size(), body_len)) fail("record sealing failed");
    return;
  }
  state_->mac.compute(seq, type, content.data(), content.size(), plain + content.size());
  const std::size_t padded = body_len - kIvLength;
  const std::size_t pad = padded - content.size() - mac_len;
  std::memset(plain + content.size() + mac_len, static_cast<int>(pad - 1), pad);
  state_->cbc.run(iv.data(), plain, padded);
}

struct RecordOpener::State {
  State(ByteView mac_key, ByteView write_key, CipherSuite s) : suite(s), mac(mac_key, s), cbc(write_key, s, false) {}
  CipherSuite suite;
  RecordMac mac;
  Cbc cbc;
};

RecordOpener::RecordOpener(ByteView mac_key, ByteView write_key, CipherSuite suite)
    : state_(std::make_unique<State>(mac_key, write_key, suite)) {}
RecordOpener::~RecordOpener() = default;
RecordOpener::RecordOpener(RecordOpener&&) noexcept = default;
RecordOpener& RecordOpener::operator=(RecordOpener&&) noexcept = default;
CipherSuite RecordOpener::suite() const { return state_->suite; }

const char* RecordOpener::open(std::uint64_t seq, std::uint8_t type, ByteView body, Bytes& content) {
  if (body.size() < kIvLength) return "TLS record too short";
  const std::size_t cipher_len = body.size() - kIvLength;
  if (cipher_len % kBlockLength != 0) return "CBC decrypt: Unpad Error";
  if (cipher_len == 0) return "Empty decrypted data";
  content.assign(body.begin() + kIvLength, body.end());
  state_->cbc.run(body.data(), content.data(), cipher_len);

  const std::size_t mac_len = mac_length(state_->suite);
  const std::size_t pad = content.back();
  if (pad + 1 + mac_len > cipher_len) {
    content.clear();
    return "Decrypted content too short for MAC";
  }
  const std::size_t length = cipher_len - pad - 1 - mac_len;
  std::uint8_t expected[EVP_MAX_MD_SIZE];
  state_->mac.compute(seq, type, content.data(), length, expected);
  if (CRYPTO_memcmp(expected, content.data() + length, mac_len) != 0) {
    content.clear();
    return "TLS MAC verification failed";
  }
  content.resize(length);
  return nullptr;
}

Bytes encrypt_record(const KeyBlock& keys, std::uint64_t seq, std::uint8_t type, ByteView content,
                     crypto::RandomSource& random) {
  std::uint8_t iv[kIvLength];
  random.fill(iv);
  Bytes body;
  RecordSealer(keys.client_mac_key, keys.client_write_key, keys.suite).seal(seq, type, content, iv, body);
  return body;
}

Bytes decrypt_record(const KeyBlock& keys, Direction direction, std::uint64_t seq, std::uint8_t type, ByteView body) {
  const bool server = direction == Direction::Server;
  RecordOpener opener(server ? keys.server_mac_key : keys.client_mac_key,
                      server ? keys.server_write_key : keys.client_write_key, keys.suite);
  Bytes content;
  if (const char* failure = opener.open(seq, type, body, content)) throw PelorusError::internal_error(failure);
  return content;
}

}  // namespace pelorus::remote_pairing::tls_psk
