#include "remote_pairing/tls_psk/record.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/pelorus_error.hpp"
#include "crypto/hmac.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

constexpr std::size_t kMacHeaderLength = 13;  // seq(8) type(1) version(2) length(2)
constexpr unsigned int kTls12Version = 0x0303;

[[noreturn]] void fail(const char* what) { throw PelorusError::internal_error(what); }

crypto::Hash mac_hash(CipherSuite suite) {
  return suite == CipherSuite::Aes128CbcSha ? crypto::Hash::Sha1 : crypto::Hash::Sha384;
}

const EVP_CIPHER* cbc_cipher(CipherSuite suite) {
  return suite == CipherSuite::Aes128CbcSha ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
}

void put_mac_header(std::uint8_t* h, std::uint64_t seq, std::uint8_t type, std::size_t length) {
  store_be64(h, seq);
  h[8] = type;
  h[9] = 0x03;
  h[10] = 0x03;
  store_be16(h + 11, static_cast<std::uint16_t>(length));
}

// Plain AES-CBC under one key, one way: sealing in place, or opening into another buffer.
class CbcPlain {
 public:
  CbcPlain(ByteView key, CipherSuite suite, bool encrypt) : encrypt_(encrypt) {
    ctx_ = EVP_CIPHER_CTX_new();
    if (!ctx_) fail("cipher context allocation failed");
    if (key.size() != key_length(suite) ||
        EVP_CipherInit_ex(ctx_, cbc_cipher(suite), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1)
      fail("cipher init failed");
  }
  ~CbcPlain() { EVP_CIPHER_CTX_free(ctx_); }
  CbcPlain(const CbcPlain&) = delete;
  CbcPlain& operator=(const CbcPlain&) = delete;

  // `length` is a multiple of the block size; `in` and `out` are the same or do not overlap.
  void run(const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    int out_len = 0;
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv, encrypt_ ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx_, out, &out_len, in, static_cast<int>(length)) != 1 ||
        static_cast<std::size_t>(out_len) != length)
      fail("AES-CBC failed");
  }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool encrypt_;
};

// Branch-free comparisons on secret values: all ones when true, zero when false.
constexpr unsigned kWordBits = sizeof(std::size_t) * 8;
std::size_t ct_lt(std::size_t a, std::size_t b) { return 0 - ((a ^ ((a ^ b) | ((a - b) ^ b))) >> (kWordBits - 1)); }
std::size_t ct_ge(std::size_t a, std::size_t b) { return ~ct_lt(a, b); }
std::size_t ct_eq(std::size_t a, std::size_t b) {
  const std::size_t x = a ^ b;
  return 0 - ((~x & (x - 1)) >> (kWordBits - 1));
}

// Checks the padding at the end of `padded` decrypted bytes: its length byte leaves room for a
// MAC, and every padding byte equals it. The last 256 bytes are read whatever the length byte
// says. Gives all ones when it is sound, and the padding length (zero when it is not).
std::size_t check_padding(const std::uint8_t* plain, std::size_t padded, std::size_t mac_len, std::size_t& pad) {
  pad = plain[padded - 1];
  std::size_t good = ct_ge(padded, mac_len + 1 + pad);
  const std::size_t to_check = std::min<std::size_t>(256, padded);
  for (std::size_t i = 1; i < to_check; ++i) good &= ~(ct_ge(pad, i) & (pad ^ plain[padded - 1 - i]));
  good = ct_eq(good & 0xFF, 0xFF);
  pad &= good;
  return good;
}

// Copies the MAC found at the secret offset `mac_start` of `padded` bytes, reading the same
// bytes whatever the offset: it is gathered rotated into one cache line, then turned back.
void copy_mac(const std::uint8_t* plain, std::size_t padded, std::size_t mac_start, std::size_t mac_len,
              std::uint8_t* mac) {
  alignas(64) std::uint8_t rotated[64] = {};
  const std::size_t mac_end = mac_start + mac_len;
  const std::size_t scan_start = padded > mac_len + 256 ? padded - (mac_len + 256) : 0;
  std::size_t in_mac = 0;
  std::size_t offset = 0;
  for (std::size_t i = scan_start, j = 0; i < padded; ++i) {
    const std::size_t started = ct_eq(i, mac_start);
    in_mac = (in_mac | started) & ct_lt(i, mac_end);
    offset |= j & started;
    rotated[j] |= static_cast<std::uint8_t>(plain[i] & in_mac);
    j = (j + 1) & ct_lt(j + 1, mac_len);
  }
  for (std::size_t k = 0; k < mac_len; ++k) {
    mac[k] = rotated[offset];
    offset = (offset + 1) & ct_lt(offset + 1, mac_len);
  }
}

// AES-CBC decryption in OpenSSL's TLS 1.2 record mode, the one its own TLS uses: it drops the
// explicit IV, checks every padding byte and copies the MAC out in constant time. Bad padding
// gives a random MAC instead, so the record then fails as one with a wrong MAC.
class CbcOpen {
 public:
  CbcOpen(ByteView key, CipherSuite suite) {
    ctx_ = EVP_CIPHER_CTX_new();
    if (!ctx_) fail("cipher context allocation failed");
    unsigned int version = kTls12Version;
    std::size_t mac_size = mac_length(suite);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_TLS_VERSION, &version),
        OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_TLS_MAC_SIZE, &mac_size),
        OSSL_PARAM_construct_end(),
    };
    static const std::uint8_t zero_iv[kIvLength] = {};
    if (key.size() != key_length(suite) ||
        EVP_DecryptInit_ex2(ctx_, cbc_cipher(suite), key.data(), zero_iv, params) != 1)
      fail("cipher init failed");
  }
  ~CbcOpen() { EVP_CIPHER_CTX_free(ctx_); }
  CbcOpen(const CbcOpen&) = delete;
  CbcOpen& operator=(const CbcOpen&) = delete;

  // Decrypts IV ‖ ciphertext in place (the content then starts after the IV); `mac` stays valid
  // until the next call. The content length is secret until the MAC has been checked.
  void run(std::uint8_t* body, std::size_t length, std::size_t& content_length, const std::uint8_t*& mac) {
    int out_len = 0;
    if (EVP_DecryptUpdate(ctx_, body, &out_len, body, static_cast<int>(length)) != 1) fail("AES-CBC failed");
    void* mac_at = nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_ptr(OSSL_CIPHER_PARAM_TLS_MAC, &mac_at, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_CIPHER_CTX_get_params(ctx_, params) != 1 || !mac_at) fail("record MAC unavailable");
    content_length = static_cast<std::size_t>(out_len);
    mac = static_cast<const std::uint8_t*>(mac_at);
  }

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// OpenSSL's stitched AES-128-CBC with HMAC-SHA1 (AES-NI only), which MACs, pads and encrypts a
// TLS record in one pass, or decrypts it and checks its padding and MAC in constant time, as
// OpenSSL's own TLS does with this suite. Sealing encrypts the random explicit IV as the record's
// first block, so the IV on the wire is that block's ciphertext: as unpredictable.
class StitchedSha1 {
 public:
  static std::unique_ptr<StitchedSha1> make(ByteView mac_key, ByteView write_key, bool encrypt) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC-HMAC-SHA1", nullptr);
    if (!cipher) return nullptr;
    auto self = std::unique_ptr<StitchedSha1>(new StitchedSha1);
    self->ctx_ = EVP_CIPHER_CTX_new();
    static const std::uint8_t zero_iv[kIvLength] = {};
    const bool ok = self->ctx_ && write_key.size() == 16 &&
                    EVP_CipherInit_ex(self->ctx_, cipher, nullptr, write_key.data(), zero_iv, encrypt ? 1 : 0) == 1 &&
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

  // `body` holds IV ‖ ciphertext, decrypted in place; the content length once padding and MAC
  // checked out, nothing otherwise.
  std::optional<std::size_t> open(std::uint64_t seq, std::uint8_t type, std::uint8_t* body, std::size_t body_length) {
    std::uint8_t aad[kMacHeaderLength];
    put_mac_header(aad, seq, type, body_length);
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_TLS1_AAD, sizeof aad, aad) <= 0) fail("record AAD refused");
    if (EVP_Cipher(ctx_, body, body, static_cast<unsigned int>(body_length)) <= 0) return std::nullopt;
    return body_length - kIvLength - SHA_DIGEST_LENGTH - body[body_length - 1] - 1;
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
  std::uint8_t header[kMacHeaderLength];
  put_mac_header(header, seq, type, content.size());
  return crypto::Hmac(mac_hash(suite), mac_key).compute({ByteView(header), content});
}

struct RecordSealer::State {
  State(ByteView mac_key, ByteView write_key, CipherSuite s)
      : suite(s),
        mac(mac_hash(s), mac_key),
        cbc(write_key, s, true),
        stitched(s == CipherSuite::Aes128CbcSha ? StitchedSha1::make(mac_key, write_key, true) : nullptr) {}
  CipherSuite suite;
  crypto::Hmac mac;
  CbcPlain cbc;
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
  const std::size_t start = out.size();
  out.resize(start + sealed_body_length(content.size(), state_->suite));
  std::uint8_t* body = out.data() + start;
  std::memcpy(body, iv.data(), kIvLength);
  if (!content.empty()) std::memcpy(body + kIvLength, content.data(), content.size());
  seal_in_place(seq, type, std::span(body, out.size() - start), content.size());
}

void RecordSealer::seal_in_place(std::uint64_t seq, std::uint8_t type, std::span<std::uint8_t> body,
                                 std::size_t content_length) {
  const std::size_t mac_len = mac_length(state_->suite);
  const std::size_t body_len = sealed_body_length(content_length, state_->suite);
  if (body.size() != body_len) fail("record body of the wrong length");
  if (state_->stitched) {
    if (!state_->stitched->seal(seq, type, body.data(), content_length, body_len)) fail("record sealing failed");
    return;
  }
  std::uint8_t* plain = body.data() + kIvLength;
  std::uint8_t header[kMacHeaderLength];
  put_mac_header(header, seq, type, content_length);
  state_->mac.compute({ByteView(header), ByteView(plain, content_length)}, std::span(plain + content_length, mac_len));
  const std::size_t padded = body_len - kIvLength;
  const std::size_t pad = padded - content_length - mac_len;
  std::memset(plain + content_length + mac_len, static_cast<int>(pad - 1), pad);
  state_->cbc.run(body.data(), plain, plain, padded);
}

std::string_view failure_text(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::RecordTooShort:
      return "TLS record too short";
    case OpenFailure::NotWholeBlocks:
      return "CBC decrypt: Unpad Error";
    case OpenFailure::EmptyRecord:
      return "Empty decrypted data";
    case OpenFailure::TooShortForMac:
      return "Decrypted content too short for MAC";
    case OpenFailure::BadMac:
      return "TLS MAC verification failed";
  }
  return "TLS record failure";
}

struct RecordOpener::State {
  State(ByteView mac_key, ByteView write_key, CipherSuite s)
      : suite(s),
        mac(mac_hash(s), mac_key),
        cbc(write_key, s),
        plain_cbc(write_key, s, false),
        stitched(s == CipherSuite::Aes128CbcSha ? StitchedSha1::make(mac_key, write_key, false) : nullptr) {}
  CipherSuite suite;
  crypto::Hmac mac;
  CbcOpen cbc;
  CbcPlain plain_cbc;
  std::unique_ptr<StitchedSha1> stitched;
};

RecordOpener::RecordOpener(ByteView mac_key, ByteView write_key, CipherSuite suite)
    : state_(std::make_unique<State>(mac_key, write_key, suite)) {}
RecordOpener::~RecordOpener() = default;
RecordOpener::RecordOpener(RecordOpener&&) noexcept = default;
RecordOpener& RecordOpener::operator=(RecordOpener&&) noexcept = default;
CipherSuite RecordOpener::suite() const { return state_->suite; }
bool RecordOpener::opens_best_in_place() const { return state_->stitched != nullptr; }

// Only lengths known from the record's header decide anything before the MAC is checked: the
// padding and the content length stay secret until then, and every failure past the length
// checks is one and the same.
std::optional<OpenFailure> RecordOpener::check_lengths(std::size_t body_length) const {
  if (body_length < kIvLength) return OpenFailure::RecordTooShort;
  const std::size_t padded = body_length - kIvLength;
  if (padded % kBlockLength != 0) return OpenFailure::NotWholeBlocks;
  if (padded == 0) return OpenFailure::EmptyRecord;
  if (padded < mac_length(state_->suite) + 1) return OpenFailure::TooShortForMac;
  return std::nullopt;
}

std::optional<OpenFailure> RecordOpener::open_in_place(std::uint64_t seq, std::uint8_t type,
                                                       std::span<std::uint8_t> body, ByteView& content) {
  if (const auto failure = check_lengths(body.size())) return failure;
  const std::size_t padded = body.size() - kIvLength;
  const std::size_t mac_len = mac_length(state_->suite);
  if (state_->stitched) {
    const auto length = state_->stitched->open(seq, type, body.data(), body.size());
    if (!length) return OpenFailure::BadMac;
    content = ByteView(body.data() + kIvLength, *length);
    return std::nullopt;
  }
  std::size_t length = 0;
  const std::uint8_t* mac = nullptr;
  state_->cbc.run(body.data(), body.size(), length, mac);
  std::uint8_t header[kMacHeaderLength];
  put_mac_header(header, seq, type, length);
  std::uint8_t expected[EVP_MAX_MD_SIZE];
  state_->mac.compute_tls_cbc(header, body.data() + kIvLength, length, padded, std::span(expected, mac_len));
  if (CRYPTO_memcmp(expected, mac, mac_len) != 0) return OpenFailure::BadMac;
  content = ByteView(body.data() + kIvLength, length);
  return std::nullopt;
}

// OpenSSL's record modes decrypt in place only (the stitched cipher writes past the explicit IV
// of its output too), so this path decrypts with plain CBC and checks padding and MAC itself, in
// the same constant time.
std::optional<OpenFailure> RecordOpener::open_into(std::uint64_t seq, std::uint8_t type, ByteView body,
                                                   std::span<std::uint8_t> out, std::size_t& content_length) {
  if (const auto failure = check_lengths(body.size())) return failure;
  const std::size_t padded = body.size() - kIvLength;
  if (out.size() < padded) fail("record output buffer too small");
  const std::size_t mac_len = mac_length(state_->suite);
  std::uint8_t* plain = out.data();
  state_->plain_cbc.run(body.data(), body.data() + kIvLength, plain, padded);
  std::size_t pad = 0;
  const std::size_t padding_good = check_padding(plain, padded, mac_len, pad);
  const std::size_t length = padded - mac_len - 1 - pad;
  std::uint8_t header[kMacHeaderLength];
  put_mac_header(header, seq, type, length);
  std::uint8_t expected[EVP_MAX_MD_SIZE];
  state_->mac.compute_tls_cbc(header, plain, length, padded, std::span(expected, mac_len));
  std::uint8_t received[EVP_MAX_MD_SIZE];
  copy_mac(plain, padded, length, mac_len, received);
  const std::size_t mac_good = ct_eq(static_cast<std::size_t>(CRYPTO_memcmp(expected, received, mac_len)), 0);
  if ((padding_good & mac_good) == 0) return OpenFailure::BadMac;
  content_length = length;
  return std::nullopt;
}

std::optional<OpenFailure> RecordOpener::open(std::uint64_t seq, std::uint8_t type, ByteView body, Bytes& content) {
  content.assign(body.begin(), body.end());
  ByteView opened;
  const auto failure = open_in_place(seq, type, content, opened);
  if (failure) {
    content.clear();
    return failure;
  }
  content.erase(content.begin(), content.begin() + kIvLength);
  content.resize(opened.size());
  return std::nullopt;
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
  if (const auto failure = opener.open(seq, type, body, content))
    throw PelorusError::internal_error(std::string(failure_text(*failure)));
  return content;
}

}  // namespace pelorus::remote_pairing::tls_psk
