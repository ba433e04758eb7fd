// TLS 1.2 records and handshake messages, and their CBC protection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/random.hpp"
#include "remote_pairing/tls_psk/key_schedule.hpp"

namespace pelorus::remote_pairing::tls_psk {

namespace content_type {
inline constexpr std::uint8_t change_cipher_spec = 20;
inline constexpr std::uint8_t alert = 21;
inline constexpr std::uint8_t handshake = 22;
inline constexpr std::uint8_t application_data = 23;
}  // namespace content_type

inline constexpr std::size_t kRecordHeaderLength = 5;
inline constexpr std::size_t kHandshakeHeaderLength = 4;
inline constexpr std::size_t kMaxFragment = 16384;
inline constexpr std::size_t kIvLength = 16;
inline constexpr std::size_t kBlockLength = 16;

// Content type, version 03 03, big-endian body length, body.
Bytes make_record(std::uint8_t type, ByteView body);
// Appends the record header for a body of `length` bytes.
void append_record_header(Bytes& out, std::uint8_t type, std::size_t length);
// Type, 24-bit big-endian body length, body.
Bytes make_handshake(std::uint8_t type, ByteView body);

struct HandshakeMessage {
  std::uint8_t type = 0;
  Bytes message;  // the whole message, header included
};

// Splits whole handshake messages; stops quietly at the first one that runs past the end.
std::vector<HandshakeMessage> parse_handshake_messages(ByteView bytes);

// HMAC-SHA1 or HMAC-SHA384 over seq ‖ type ‖ 03 03 ‖ length ‖ content.
Bytes compute_mac(ByteView mac_key, std::uint64_t seq, std::uint8_t type, ByteView content, CipherSuite suite);

// Length of the protected body (IV, content, MAC, padding) for `content_length` bytes.
constexpr std::size_t sealed_body_length(std::size_t content_length, CipherSuite suite) {
  const std::size_t unpadded = content_length + mac_length(suite);
  return kIvLength + unpadded + (kBlockLength - unpadded % kBlockLength);
}

// MAC-then-encrypt AES-CBC for one direction, with contexts prepared once per key.
class RecordSealer {
 public:
  RecordSealer(ByteView mac_key, ByteView write_key, CipherSuite suite);
  ~RecordSealer();
  RecordSealer(RecordSealer&&) noexcept;
  RecordSealer& operator=(RecordSealer&&) noexcept;

  // Appends the protected body (IV ‖ AES-CBC(content ‖ MAC ‖ padding)) to out. Under
  // Aes128CbcSha with AES-NI, OpenSSL's stitched cipher encrypts `iv` as the first block, and
  // that block is the record's IV.
  void seal(std::uint64_t seq, std::uint8_t type, ByteView content, ByteView iv, Bytes& out);
  // Seals a body laid out in place: the IV, then `content_length` content bytes, then room for
  // the MAC and padding, sealed_body_length() bytes in all.
  void seal_in_place(std::uint64_t seq, std::uint8_t type, std::span<std::uint8_t> body, std::size_t content_length);

  CipherSuite suite() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Why a protected record did not open. Whatever the padding bytes say, a record of a given
// length fails (or opens) after the same work, and bad padding fails as a wrong MAC does.
enum class OpenFailure {
  RecordTooShort,  // shorter than an IV
  NotWholeBlocks,  // not whole cipher blocks after the IV
  EmptyRecord,     // an IV alone
  TooShortForMac,  // too few blocks to hold a MAC and a padding byte
  BadMac,          // the padding or the MAC is wrong
};
std::string_view failure_text(OpenFailure failure);

class RecordOpener {
 public:
  RecordOpener(ByteView mac_key, ByteView write_key, CipherSuite suite);
  ~RecordOpener();
  RecordOpener(RecordOpener&&) noexcept;
  RecordOpener& operator=(RecordOpener&&) noexcept;

  // Decrypts and checks one protected body in place; on success `content` is its content, a
  // view into `body`.
  [[nodiscard]] std::optional<OpenFailure> open_in_place(std::uint64_t seq, std::uint8_t type,
                                                         std::span<std::uint8_t> body, ByteView& content);
  // Decrypts and checks one protected body into `out`, which must hold its decrypted bytes
  // (content, MAC and padding: body.size() - kIvLength); on success the content is the first
  // `content_length` bytes of `out`, and the bytes past it are left as scratch.
  [[nodiscard]] std::optional<OpenFailure> open_into(std::uint64_t seq, std::uint8_t type, ByteView body,
                                                     std::span<std::uint8_t> out, std::size_t& content_length);
  // The same on a copy of `body`; on success `content` holds the content.
  [[nodiscard]] std::optional<OpenFailure> open(std::uint64_t seq, std::uint8_t type, ByteView body, Bytes& content);

  CipherSuite suite() const;
  // Whether records open faster in place than into another buffer: so with OpenSSL's stitched
  // AES-128-CBC-HMAC-SHA1, which decrypts in place only.
  bool opens_best_in_place() const;

 private:
  // The failure a body of this length has whatever its bytes, if any.
  std::optional<OpenFailure> check_lengths(std::size_t body_length) const;

  struct State;
  std::unique_ptr<State> state_;
};

enum class Direction { Client, Server };

// One-shot forms: seal with the client's keys and a fresh IV; open with the direction's keys
// (InternalError with the failure text).
Bytes encrypt_record(const KeyBlock& keys, std::uint64_t seq, std::uint8_t type, ByteView content,
                     crypto::RandomSource& random = crypto::system_random());
Bytes decrypt_record(const KeyBlock& keys, Direction direction, std::uint64_t seq, std::uint8_t type, ByteView body);

}  // namespace pelorus::remote_pairing::tls_psk
